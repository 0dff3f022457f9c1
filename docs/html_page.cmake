# Writes the man page PAGE as HTML to OUT with MANDOC. Each page that it
# names (.Xr) is a link: to that page's HTML beside OUT when it is one of
# ours, a file beside PAGE, and to Debian's copy on the web otherwise.
# A page's link to the Lua manual that Debian installs leads to the same
# manual on the web, since Windows has no copy of it.
set(links [=[man=%N.%S.html;https://manpages.debian.org/%N.%S]=])
include("${CMAKE_CURRENT_LIST_DIR}/lua_manual.cmake")
get_filename_component(dir "${PAGE}" DIRECTORY)
get_filename_component(name "${PAGE}" NAME)
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND "${MANDOC}" -Thtml -O "${links}" "${name}"
  WORKING_DIRECTORY "${dir}" OUTPUT_VARIABLE html COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "href=\"${debian_lua_manual}" "href=\"${web_lua_manual}" html "${html}")
file(WRITE "${OUT}.part" "${html}")
file(RENAME "${OUT}.part" "${OUT}")
