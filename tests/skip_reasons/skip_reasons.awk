# Reads the JUnit report that `ctest --output-junit` writes and prints, once
# for each reason that tests skipped for, how many of them it held back:
#   skipped COUNT: REASON
# most first. The reason is the text that the test gave GTEST_SKIP(), which
# GoogleTest prints between its "FILE:LINE: Skipped" line and its
# "[  SKIPPED ]" line, and which ctest's console leaves out; a test that
# ctest itself skipped has ctest's message instead.

function unescape(text) {
  gsub(/&lt;/, "<", text)
  gsub(/&gt;/, ">", text)
  gsub(/&quot;/, "\"", text)
  gsub(/&apos;/, "'", text)
  gsub(/&amp;/, "\\&", text)
  return text
}

# Tests run under Wine write their lines with CR LF.
{ sub(/\r$/, "") }

/^[ \t]*<testcase / { skipped = 0; reason = ""; inReason = 0; message = "" }

/^[ \t]*<skipped / {
  skipped = 1
  message = $0
  if (!sub(/.*message="/, "", message) || !sub(/".*/, "", message))
    message = "(no reason given)"
  message = "ctest: " unescape(message)
  next
}

skipped && /: Skipped$/ { inReason = 1; next }
inReason && /^\[  SKIPPED \]/ { inReason = 0; next }
inReason { reason = reason (reason == "" ? "" : " ") unescape($0); next }

/^[ \t]*<\/testcase>/ {
  if (skipped)
    held[reason != "" ? reason : message]++
  skipped = 0
}

END {
  for (why in held)
    printf "skipped %d: %s\n", held[why], why | "LC_ALL=C sort -k2,2nr -k3"
}
