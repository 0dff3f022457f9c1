# Writes the man page PAGE as HTML to OUT with MANDOC. Each page that it
# names (.Xr) is a link: to that page's HTML beside OUT when it is one of
# ours, a file beside PAGE, and to Debian's copy on the web otherwise.
set(links [=[man=%N.%S.html;https://manpages.debian.org/%N.%S]=])
get_filename_component(dir "${PAGE}" DIRECTORY)
get_filename_component(name "${PAGE}" NAME)
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND "${MANDOC}" -Thtml -O "${links}" "${name}"
  WORKING_DIRECTORY "${dir}" OUTPUT_FILE "${OUT}.part" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${OUT}.part" "${OUT}")
