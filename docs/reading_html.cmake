# Writes the guided reading PAGE (Markdown) as the web page OUT with CMARK,
# for the zip, where it lies beside the man pages' HTML. A link to a man
# page (man/NAME.N) leads to that page's HTML (NAME.N.html) when it is one
# of PAGES, the file names of the pages that the zip holds, and becomes
# plain text otherwise; a link to the Lua manual that Debian installs leads
# to the same manual on the web; the other links stay as they are.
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
string(REGEX MATCH "^# ([^\n]*)" heading "${text}")
set(title "${CMAKE_MATCH_1}")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}.md" "${text}")
# cmark is told to keep every link as it is, so that one to a file of this
# machine would show in the zip's test of its links instead of vanishing.
execute_process(COMMAND "${CMARK}" --to html --unsafe "${OUT}.md"
  OUTPUT_VARIABLE body COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${OUT}.md")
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
