# Writes a page of the guided reading, PAGE (Markdown), as the web page OUT
# with CMARK, for the zip, where it lies beside the man pages' HTML and the
# reading's other parts. A link to a man page (man/NAME.N) leads to that
# page's HTML (NAME.N.html) when it is one of PAGES, the file names of the
# pages that the zip holds, and becomes plain text otherwise; a link to a
# part of the reading (NAME.md, NAME one of READING) leads to its HTML,
# NAME.html, anchor and all, and every heading gets the anchor that GitHub
# gives it; a link to the Lua manual that Debian installs leads to the same
# manual on the web; the other links stay as they are.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/lua_manual.cmake")
file(READ "${PAGE}" text)
string(REPLACE "](${debian_lua_manual}" "](${web_lua_manual}" text "${text}")
string(REGEX MATCHALL "\\[[^]]*\\]\\(man/[^)]*\\)" links "${text}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(man/([^)]*)\\)$" "\\1;\\2" parts "${link}")
  list(GET parts 0 label)
  list(GET parts 1 name)
  if(name IN_LIST PAGES)
    string(REPLACE "${link}" "[${label}](${name}.html)" text "${text}")
  else()
    string(REPLACE "${link}" "${label}" text "${text}")
  endif()
endforeach()
foreach(part IN LISTS READING)
  string(REPLACE "](${part}.md)" "](${part}.html)" text "${text}")
  string(REPLACE "](${part}.md#" "](${part}.html#" text "${text}")
endforeach()
string(REGEX MATCH "^# ([^\n]*)" heading "${text}")
set(title "${CMAKE_MATCH_1}")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}.md" "${text}")
# cmark is told to keep every link as it is, so that one to a file of this
# machine would show in the zip's test of its links instead of vanishing.
execute_process(COMMAND "${CMARK}" --to html --unsafe "${OUT}.md"
  OUTPUT_VARIABLE rest COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${OUT}.md")

# cmark names no heading. Each is named from its text as GitHub names the
# headings of Markdown, so that a link to a section finds it here too:
# lowercase, keeping of the text (its tags and entities left out) only
# ASCII letters, digits, '-' and '_', a hyphen for each space, and "-1",
# "-2"... after a name already taken.
set(body "")
while(rest MATCHES "<h([1-6])>([^\n]*)</h[1-6]>")
  set(element "${CMAKE_MATCH_0}")
  set(level "${CMAKE_MATCH_1}")
  set(inner "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "<[^>]*>|&[#A-Za-z0-9]+;" "" name "${inner}")
  string(TOLOWER "${name}" name)
  string(REGEX REPLACE "[^a-z0-9 _-]" "" name "${name}")
  string(REPLACE " " "-" name "${name}")
  if(DEFINED taken_${name})
    math(EXPR taken_${name} "${taken_${name}} + 1")
    set(anchor "${name}-${taken_${name}}")
  else()
    set(taken_${name} 0)
    set(anchor "${name}")
  endif()
  string(FIND "${rest}" "${element}" at)
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(LENGTH "${element}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  string(APPEND body "${before}<h${level} id=\"${anchor}\">${inner}</h${level}>")
endwhile()
string(APPEND body "${rest}")

file(WRITE "${OUT}.part" "<!DOCTYPE html>
<html>
<head>
<meta charset=\"utf-8\">
<title>${title}</title>
</head>
<body>
${body}</body>
</html>
")
file(RENAME "${OUT}.part" "${OUT}")
