# cmake -DMANUAL=manual.html -DOUT=marks.def -P marks.cmake
#
# Writes OUT, the mark that the Lua 5.1 manual MANUAL gives each function
# of the C API that it documents, as a line
#   MARK(lua_getfield, "[-0, +1, e]")
# in the manual's order. The manual gives each function as
#   <hr><h3><a name="lua_getfield"><code>lua_getfield</code></a></h3><p>
#   <span class="apii">[-0, +1, <em>e</em>]</span>
# and its mark is the text of that span as a reader sees it: its tags
# removed, its entities decoded. An entity that stands for a character
# beyond ASCII is not guessed at: the build stops.

file(READ "${MANUAL}" html)
# A list of CMake's would split at each semicolon, and every entity ends in
# one: a control character stands in for it until the marks are written.
string(ASCII 31 semicolon)
string(REPLACE ";" "${semicolon}" html "${html}")

set(heading "<hr><h3><a name=\"([A-Za-z_0-9]+)\"><code>[A-Za-z_0-9]+</code></a></h3><p>")
# Anything up to the first "</s", the span's end.
set(span "<span class=\"apii\">(([^<]|<[^/]|</[^s])*)</span>")
string(REGEX MATCHALL "${heading}[ \t\r\n]*${span}" entries "${html}")
if(NOT entries)
  message(FATAL_ERROR "${MANUAL} gives no function of the C API a mark")
endif()

set(lines "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^${heading}[ \t\r\n]*${span}$" matched "${entry}")
  set(name "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "<[^>]*>" "" mark "${CMAKE_MATCH_2}")
  string(REPLACE "&lt${semicolon}" "<" mark "${mark}")
  string(REPLACE "&gt${semicolon}" ">" mark "${mark}")
  string(REPLACE "&quot${semicolon}" "\"" mark "${mark}")
  while(mark MATCHES "&#([0-9]+)${semicolon}")
    set(code "${CMAKE_MATCH_1}")
    if(code LESS 32 OR code GREATER 126)
      message(FATAL_ERROR "the mark of ${name} in ${MANUAL} holds &#${code}, not a printable ASCII character")
    endif()
    string(ASCII ${code} character)
    string(REPLACE "&#${code}${semicolon}" "${character}" mark "${mark}")
  endwhile()
  string(REPLACE "&amp${semicolon}" "" others "${mark}")
  if(others MATCHES "&([#A-Za-z][A-Za-z0-9]*)${semicolon}")
    message(FATAL_ERROR "the mark of ${name} in ${MANUAL} holds the entity ${CMAKE_MATCH_1}, which stands for no printable ASCII character")
  endif()
  string(REPLACE "&amp${semicolon}" "&" mark "${mark}")
  string(REPLACE "${semicolon}" ";" mark "${mark}")
  string(REPLACE "\\" "\\\\" mark "${mark}")
  string(REPLACE "\"" "\\\"" mark "${mark}")
  string(APPEND lines "MARK(${name}, \"${mark}\")\n")
endforeach()
file(WRITE "${OUT}" "// Written by marks.cmake from ${MANUAL}.\n${lines}")
