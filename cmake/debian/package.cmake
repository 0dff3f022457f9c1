# Debian packages of what `cmake --install` installs, made by CPack's DEB
# generator (the target `package`) from a build with LUAHOSTS_DEBIAN on,
# for this machine's CPU or, in a build for another Linux CPU, for that one:
#   luahosts-RUNTIME  the hosts and all else that is installed, built on
#                     RUNTIME (lua5.1 or luajit); the two provide and
#                     conflict with luahosts, since both hold /usr/bin/*
#   lua-mylib         the module, in the multiarch directory where both
#                     stock interpreters look; it links no Lua library, so
#                     the Lua 5.1 build alone packs it
# Dependencies are dpkg-shlibdeps' own, from Debian's symbols and shlibs
# files: this machine's, or, for another CPU, those gathered in the root of
# that CPU's unpacked runtimes (cmake/linux/runtimes.sh).

# The source's name, the version and the maintainer come from the
# changelog's latest entry: the packages' one record of them.
set(LUAHOSTS_DEBIAN_CHANGELOG "${CMAKE_CURRENT_LIST_DIR}/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUAHOSTS_DEBIAN_CHANGELOG}")
file(STRINGS "${LUAHOSTS_DEBIAN_CHANGELOG}" changelog_head LIMIT_COUNT 1)
file(STRINGS "${LUAHOSTS_DEBIAN_CHANGELOG}" changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) " OR
   NOT changelog_trailer MATCHES "^ -- (.+>)  ")
  message(FATAL_ERROR "${LUAHOSTS_DEBIAN_CHANGELOG}: no entry at its top")
endif()
string(REGEX REPLACE "^([^ ]+) .*" "\\1" deb_source "${changelog_head}")
string(REGEX REPLACE "^[^(]+\\(([^)]+)\\).*" "\\1" LUAHOSTS_DEBIAN_VERSION "${changelog_head}")
set(deb_version ${LUAHOSTS_DEBIAN_VERSION})
string(REGEX REPLACE "^ -- (.+>)  .*" "\\1" deb_maintainer "${changelog_trailer}")
if(NOT deb_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the changelog's latest entry is for ${deb_version}, the project is ${PROJECT_VERSION}")
endif()

# The architecture, as Debian names it, and its multiarch directory, as
# dpkg-architecture has it.
if(NOT LUAHOSTS_DEBIAN_ARCH)
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE LUAHOSTS_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(deb_arch ${LUAHOSTS_DEBIAN_ARCH})
execute_process(COMMAND dpkg-architecture -a${deb_arch} -qDEB_HOST_MULTIARCH
  OUTPUT_VARIABLE LUAHOSTS_DEBIAN_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Debian's build flags for that architecture, hardening included, on every
# program and module of the build.
set(ENV{DEB_HOST_ARCH} ${deb_arch})
set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND dpkg-buildflags --get ${kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(kind STREQUAL "LDFLAGS")
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
endforeach()

set(deb_hosts luahosts-${LUAHOSTS_LUA})
set(deb_module lua-mylib)
set(LUAHOSTS_DEBIAN_HOSTS_PACKAGE ${deb_hosts})
set(LUAHOSTS_DEBIAN_MODULE_PACKAGE "")
# Whatever is installed goes into the hosts' package unless its install
# rule names the component `module`.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME hosts)
set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_hosts}")
set(deb_components hosts)
if(LUAHOSTS_LUA STREQUAL "lua5.1")
  list(APPEND deb_components module)
  set(LUAHOSTS_DEBIAN_MODULE_PACKAGE ${deb_module})
endif()
foreach(component IN LISTS deb_components)
  string(TOUPPER "${component}" upper)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${LUAHOSTS_DEBIAN_CHANGELOG}"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${deb_${component}}"
    COMPONENT ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${deb_${component}})
endforeach()

set(other_runtimes ${LUAHOSTS_RUNTIMES})
list(REMOVE_ITEM other_runtimes ${LUAHOSTS_LUA})
list(TRANSFORM other_runtimes PREPEND luahosts- OUTPUT_VARIABLE other_hosts)
set(CPACK_DEBIAN_HOSTS_DESCRIPTION "console programs that embed Lua, on ${LUAHOSTS_RUNTIME_NAME}
Five small programs that run Lua code through the Lua 5.1 C API:
sizeprobe, tintprobe and callbridge run a script from ${LUAHOSTS_SCRIPT_DIR}
under the working directory and print what it set; linerun runs Lua
statements from standard input, one a line; slotview shows the stack of a
bare state as it rearranges it. With them, luahosts-trace runs a program
that loads the Lua library and shows each call of the C API that it makes,
with the stack after it.

This package's programs are linked against ${LUAHOSTS_RUNTIME_NAME}; ${other_hosts}
holds the same ones on the other runtime.")
set(CPACK_DEBIAN_HOSTS_PACKAGE_PROVIDES luahosts)
set(CPACK_DEBIAN_HOSTS_PACKAGE_CONFLICTS luahosts)
set(CPACK_DEBIAN_HOSTS_PACKAGE_REPLACES luahosts)
set(CPACK_DEBIAN_HOSTS_PACKAGE_SUGGESTS ${deb_module})
set(CPACK_DEBIAN_MODULE_DESCRIPTION "Lua 5.1 C module with a sine function
The module mylib: require 'mylib' loads it into the stock lua5.1 and luajit
and into any program that embeds either, and mylib.sin(x) is the sine of x
in radians. It links no Lua library, so it binds to the one of the program
that loads it.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# Each package's synopsis is the first line of its description, which the
# generator would otherwise take from the project's.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VERSION ${deb_version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${deb_version})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${deb_source})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${deb_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_LUAHOSTS_STRIP "${CMAKE_STRIP}")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${LUAHOSTS_LINUX_LIBRARY_DIRS})
endif()
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/finish.cmake")
include(CPack)
