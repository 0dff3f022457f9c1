# Fails unless each page of PAGES links (file://) a file of this machine,
# and every such link leads to a file that is there and to the anchor that
# it names in it (an element's name or id): the man pages and the guided
# reading link the Lua manual where Debian's lua5.1-doc installs it, which
# a change of the package could move or rename.
cmake_policy(VERSION 3.25)
set(broken "")
foreach(page IN LISTS PAGES)
  file(READ "${page}" text)
  # A link ends where a man page's .Lk argument or a Markdown link does.
  string(REGEX MATCHALL "file://[^ )#\n]*(#[^ )\n]*)?" links "${text}")
  if(NOT links)
    string(APPEND broken "\n  ${page}: no file: link to check")
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^file://([^#]*)(#(.*))?$" "\\1" path "${link}")
    string(REGEX REPLACE "^file://([^#]*)(#(.*))?$" "\\3" anchor "${link}")
    if(NOT EXISTS "${path}")
      string(APPEND broken "\n  ${page}: ${path} is not there (./run installs the package that holds it)")
    elseif(NOT anchor STREQUAL "")
      file(READ "${path}" target)
      string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" anchor_pattern "${anchor}")
      string(REGEX MATCH "(name|id)=\"${anchor_pattern}\"" found "${target}")
      if(found STREQUAL "")
        string(APPEND broken "\n  ${page}: ${path} has no anchor ${anchor}")
      endif()
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "links to what is not there:${broken}")
endif()
