# The registry of hosts. hosts/CMakeLists.txt declares each host once with
# luahosts_add_host(); the build, the tests, the demo, the fuzzing and the
# install take the hosts from here, through luahosts_write_registry().
# examples/embedding/CMakeLists.txt declares the lessons of the reading
# with luahosts_add_lesson(), for the tests and the reading alike.

# Where the hosts look for their scripts, relative to the working directory.
# The host sources spell their paths out; the build checks them against it.
set(LUAHOSTS_SCRIPT_DIR "C:/Dorvale/workspace/")

# What starts the build's programs whenever the tests, the demo or the
# benchmarks run one: a command line, as a list, that the program's own
# follows. LUAHOSTS_LAUNCHER_KIND says what it is:
#   checker   one that watches the programs that embed Lua (the hosts, their
#             variants and the stock interpreters), valgrind say;
#   emulator  one that runs the programs of another CPU, qemu say;
#   loader    the dynamic loader of another CPU's libraries, for a CPU that
#             this machine's kernel runs itself;
#   auditor   one that starts the programs that embed Lua with an auditor of
#             their calls of the C API loaded into them, this build's own
#             luahosts-trace --check say: each still runs in a process of
#             its own, with its own allocator, and the launcher waits for it.
# A checker or an auditor starts the programs that embed Lua; an emulator or
# a loader every program built for that CPU (the test programs themselves
# start through CMAKE_CROSSCOMPILING_EMULATOR). The other programs that they
# run (cmake, luarocks, the binutils, the shell) start by themselves, and so
# do all of them when it is empty. A program may take up to
# LUAHOSTS_LAUNCHER_SLOWDOWN times as long through it, so the time limit of
# each run of one is that many times the usual. A launcher whose program is
# given as $<TARGET_FILE:TARGET> is that program of this build: the tests
# are built after it, and it is not looked for on the PATH.
set(LUAHOSTS_LAUNCHER "" CACHE STRING
  "The command line, a list, that starts the build's programs that the tests run")
set(LUAHOSTS_LAUNCHER_KIND "" CACHE STRING
  "What LUAHOSTS_LAUNCHER is: checker, emulator, loader or auditor")
set(LUAHOSTS_LAUNCHER_SLOWDOWN 1 CACHE STRING
  "How many times as long a program may take when it starts through LUAHOSTS_LAUNCHER")
if(NOT LUAHOSTS_LAUNCHER_SLOWDOWN MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "LUAHOSTS_LAUNCHER_SLOWDOWN is ${LUAHOSTS_LAUNCHER_SLOWDOWN}, not a whole number from 1")
endif()
if(LUAHOSTS_LAUNCHER MATCHES "[\"\\]")
  message(FATAL_ERROR "LUAHOSTS_LAUNCHER holds a quotation mark or a backslash, which a fact cannot")
endif()
if(LUAHOSTS_LAUNCHER AND NOT LUAHOSTS_LAUNCHER_KIND MATCHES "^(checker|emulator|loader|auditor)$")
  message(FATAL_ERROR "LUAHOSTS_LAUNCHER_KIND is \"${LUAHOSTS_LAUNCHER_KIND}\", not checker, emulator, loader or auditor")
endif()
# The same with its program found on the PATH, since it is started by path;
# LUAHOSTS_LAUNCHER_TARGET names the program's target where this build makes
# it ("" elsewhere).
set(LUAHOSTS_LAUNCHER_COMMAND "${LUAHOSTS_LAUNCHER}")
set(LUAHOSTS_LAUNCHER_TARGET "")
if(LUAHOSTS_LAUNCHER)
  list(POP_FRONT LUAHOSTS_LAUNCHER_COMMAND launcher)
  if(launcher MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
    set(LUAHOSTS_LAUNCHER_TARGET "${CMAKE_MATCH_1}")
    set(launcher_program "${launcher}")
  else()
    find_program(launcher_program "${launcher}" NO_CACHE REQUIRED)
  endif()
  list(PREPEND LUAHOSTS_LAUNCHER_COMMAND "${launcher_program}")
endif()

#   luahosts_add_host(NAME [SCRIPT FILE | INPUT]
#                     EXAMPLES TITLE FILE [TITLE FILE ...])
#
# NAME's directory builds the program NAME from its one source file, NAME.cpp.
# SCRIPT names the script that it reads from the script directory; INPUT says
# that it reads standard input instead; with neither it reads nothing. Each
# example is a file under examples/ that the host gets as its script or as its
# input ("" for a host that reads nothing), and the title that the demo shows
# it under. The host's reference is its man page, docs/man/NAME.1, and a
# host that reads input has a twin, tests/twins/NAME.lua: the same host
# written in Lua for the stock interpreter.
function(luahosts_add_host name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INPUT" "SCRIPT" "EXAMPLES")
  if(arg_SCRIPT AND arg_INPUT)
    message(FATAL_ERROR "${name}: a host reads a script or standard input, not both")
  endif()
  if(NOT arg_EXAMPLES)
    message(FATAL_ERROR "${name}: the demo needs an example")
  endif()
  set(source "${CMAKE_CURRENT_SOURCE_DIR}/${name}/${name}.cpp")
  if(arg_SCRIPT)
    file(STRINGS "${source}" path_line REGEX "\"${LUAHOSTS_SCRIPT_DIR}${arg_SCRIPT}\"")
    if(NOT path_line)
      message(FATAL_ERROR "${name}.cpp does not read \"${LUAHOSTS_SCRIPT_DIR}${arg_SCRIPT}\"")
    endif()
  endif()

  add_subdirectory(${name})
  target_link_libraries(${name} PRIVATE hostcommon luahosts_warnings)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set_property(GLOBAL APPEND PROPERTY LUAHOSTS_HOSTS ${name})
  set_target_properties(${name} PROPERTIES
    LUAHOSTS_SCRIPT "${arg_SCRIPT}"
    LUAHOSTS_INPUT "${arg_INPUT}"
    LUAHOSTS_EXAMPLES "${arg_EXAMPLES}")
endfunction()

#   luahosts_add_host_variant(HOST RUNTIME [LINKING])
#
# Builds the registered HOST once more, on RUNTIME, linked as LINKING says
# (shared or static) or as the build links RUNTIME: for the tests and the
# benchmarks that set runtimes and linkings side by side. The program is
# HOST-RUNTIME, or HOST-RUNTIME-LINKING where the build links RUNTIME
# otherwise, in a directory of its own of that name under bin/. Not
# installed.
function(luahosts_add_host_variant host runtime)
  luahosts_linking(${runtime} linking)
  set(flavour ${runtime})
  if(ARGC GREATER 2 AND NOT "${ARGV2}" STREQUAL "${linking}")
    set(linking ${ARGV2})
    set(flavour ${runtime}-${linking})
  endif()
  set(dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${flavour}")
  if(NOT TARGET hostcommon-${flavour})
    luahosts_runtime_target(${runtime} lua ${linking})
    luahosts_add_hostcommon(hostcommon-${flavour} ${lua})
    luahosts_runtime_dll(${runtime} "${dir}" dll)
  endif()
  set(target ${host}-${flavour})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/hosts/${host}/${host}.cpp")
  target_link_libraries(${target} PRIVATE hostcommon-${flavour} luahosts_warnings)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
  set_property(GLOBAL APPEND PROPERTY LUAHOSTS_VARIANTS ${host} ${runtime} ${linking} ${target})
endfunction()

#   luahosts_add_lesson(NAME RUNS ARGUMENT [ARGUMENT ...])
#
# A program of the reading's lessons in embedding, built from its one
# source file, examples/embedding/NAME.cpp, and what the lessons share
# (lessoncommon, declared beside them before them), on the build's runtime into
# bin/lessons/ (on Windows with the runtime's DLL beside it), and not
# installed. Each ARGUMENT is one run of it that the reading shows and the
# tests check: "" for none (its main path), or "fail" (its failure path).
function(luahosts_add_lesson name)
  # The arguments are read one by one, each run kept as "-" for none: a
  # list cannot hold a lone empty one, the plain run of a lesson that has
  # no other.
  if(ARGC LESS 3 OR NOT ARGV1 STREQUAL "RUNS")
    message(FATAL_ERROR "${name}: a lesson needs a run")
  endif()
  set(runs "")
  math(EXPR last "${ARGC} - 1")
  foreach(index RANGE 2 ${last})
    set(argument "${ARGV${index}}")
    if(NOT argument MATCHES "^(|fail)$")
      message(FATAL_ERROR "${name}: a lesson runs with no argument or with \"fail\", not \"${argument}\"")
    endif()
    if(argument STREQUAL "")
      set(argument "-")
    endif()
    list(APPEND runs "${argument}")
  endforeach()
  set(dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/lessons")
  get_property(lessons GLOBAL PROPERTY LUAHOSTS_LESSONS)
  if(NOT lessons)
    luahosts_runtime_dll(${LUAHOSTS_LUA} "${dir}" dll)
  endif()
  set(target lesson_${name})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/examples/embedding/${name}.cpp")
  target_link_libraries(${target} PRIVATE lessoncommon luahosts_warnings)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY "${dir}"
    LUAHOSTS_RUNS "${runs}")
  set_property(GLOBAL APPEND PROPERTY LUAHOSTS_LESSONS ${name})
endfunction()

# The names of the registered lessons, in the order of their declaration,
# and the targets that build them.
function(luahosts_lessons out)
  get_property(lessons GLOBAL PROPERTY LUAHOSTS_LESSONS)
  set(${out} ${lessons} PARENT_SCOPE)
endfunction()
function(luahosts_lesson_targets out)
  luahosts_lessons(lessons)
  list(TRANSFORM lessons PREPEND lesson_)
  set(${out} ${lessons} PARENT_SCOPE)
endfunction()

#   luahosts_add_lua_program(PATH)
#
# A program not built here that embeds Lua and that the build's programs
# run, a stock interpreter: like the hosts, it starts through the launcher.
function(luahosts_add_lua_program path)
  set_property(GLOBAL APPEND PROPERTY LUAHOSTS_LUA_PROGRAMS "${path}")
endfunction()

# The targets of all the variants.
function(luahosts_variant_targets out)
  get_property(variants GLOBAL PROPERTY LUAHOSTS_VARIANTS)
  set(targets "")
  while(variants)
    list(POP_FRONT variants host runtime linking target)
    list(APPEND targets ${target})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The names of the registered hosts, in the order of their declaration.
function(luahosts_hosts out)
  get_property(hosts GLOBAL PROPERTY LUAHOSTS_HOSTS)
  set(${out} ${hosts} PARENT_SCOPE)
endfunction()

# Sets OUT to the path of the program that TARGET builds, as the build's
# programs see it.
function(luahosts_program_path target out)
  set(${out} "${LUAHOSTS_TARGET_PATH_PREFIX}$<TARGET_FILE:${target}>" PARENT_SCOPE)
endfunction()

# The C++ initialiser of the host's entry in built::HOSTS, and its line in
# hosts.tsv, where "-" stands for what it has not.
function(luahosts_host_entry host cpp_out tsv_out)
  get_target_property(script ${host} LUAHOSTS_SCRIPT)
  get_target_property(input ${host} LUAHOSTS_INPUT)
  set(twin "${PROJECT_SOURCE_DIR}/tests/twins/${host}.lua")
  if(EXISTS "${twin}")
    set(twin "${LUAHOSTS_TARGET_PATH_PREFIX}${twin}")
  else()
    set(twin "")
  endif()
  set(reads_input false)
  if(input)
    set(reads_input true)
  endif()
  luahosts_program_path(${host} path)
  set(${cpp_out} "{\"${host}\", \"${path}\", \"${script}\", ${reads_input}, \"${twin}\"}"
    PARENT_SCOPE)
  set(fields "")
  foreach(field IN ITEMS "${script}" "${input}" "${twin}")
    if(NOT field)
      set(field "-")
    elseif(field STREQUAL "TRUE")
      set(field "input")
    endif()
    string(APPEND fields "\t${field}")
  endforeach()
  set(${tsv_out} "host\t${host}\t${path}${fields}" PARENT_SCOPE)
endfunction()

# The C++ initialisers of the host's entries in built::EXAMPLES, and its
# lines of examples in hosts.tsv.
function(luahosts_example_entries host out tsv_out)
  get_target_property(examples ${host} LUAHOSTS_EXAMPLES)
  set(entries "")
  set(lines "")
  while(examples)
    list(POP_FRONT examples title file)
    if(file)
      set(file "${PROJECT_SOURCE_DIR}/examples/${file}")
      if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${host}: no example ${file}")
      endif()
      set(file "${LUAHOSTS_TARGET_PATH_PREFIX}${file}")
    endif()
    string(APPEND entries "    {\"${host}\", \"${title}\", \"${file}\"},\n")
    if(NOT file)
      set(file "-")
    endif()
    string(APPEND lines "example\t${host}\t${file}\t${title}\n")
  endwhile()
  set(${out} "${entries}" PARENT_SCOPE)
  set(${tsv_out} "${lines}" PARENT_SCOPE)
endfunction()

# Adds a fact to both files that luahosts_write_registry() writes.
macro(luahosts_add_fact name value)
  string(APPEND cpp_facts "inline constexpr char ${name}[] = \"${value}\";\n")
  string(APPEND tsv "${name}\t${value}\n")
endmacro()

# Writes what the build knows for those who run its programs:
#   <build>/luahosts/built.hpp  for C++ (tests, benchmarks, demo), and
#   <build>/luahosts/hosts.tsv  for the shell (fuzzing), a fact a line:
#     NAME VALUE for SCRIPT_DIR, MODULE_FILE, RUNTIME and each further fact, then
#     host NAME PATH SCRIPT|- input|- TWIN|- for each host, each followed
#     by example HOST FILE|- TITLE for each of its examples, then
#     lesson NAME PATH ARGUMENT|- for each run of each lesson.
# The arguments are those further facts, as NAME VALUE pairs: `inline
# constexpr char` definitions in built.hpp. Paths are written as the build's
# programs see them: LUAHOSTS_TARGET_PATH_PREFIX goes before each ("Z:" when
# they run under Wine, "" elsewhere).
function(luahosts_write_registry)
  set(cpp_facts "")
  set(tsv "")
  luahosts_add_fact(SCRIPT_DIR "${LUAHOSTS_SCRIPT_DIR}")
  luahosts_add_fact(MODULE_FILE "${LUAHOSTS_TARGET_PATH_PREFIX}$<TARGET_FILE:sinemod>")
  luahosts_add_fact(RUNTIME "${LUAHOSTS_LUA}")
  luahosts_add_fact(CHECKED_RUNTIMES "${LUAHOSTS_CHECKED_RUNTIMES}")
  luahosts_linking(${LUAHOSTS_LUA} linking)
  luahosts_add_fact(LINKING "${linking}")
  luahosts_add_fact(LAUNCHER "${LUAHOSTS_LAUNCHER_COMMAND}")
  luahosts_add_fact(LAUNCHER_KIND "${LUAHOSTS_LAUNCHER_KIND}")
  luahosts_add_fact(EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(ARGC GREATER 0)
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR next "${index} + 1")
      luahosts_add_fact("${ARGV${index}}" "${ARGV${next}}")
    endforeach()
  endif()

  luahosts_hosts(hosts)
  set(cpp_hosts "")
  set(cpp_examples "")
  set(cpp_launched "")
  foreach(host IN LISTS hosts)
    luahosts_host_entry(${host} cpp_host tsv_host)
    luahosts_example_entries(${host} cpp_host_examples tsv_examples)
    string(APPEND cpp_hosts "    ${cpp_host},\n")
    luahosts_program_path(${host} path)
    string(APPEND cpp_launched "    \"${path}\",\n")
    string(APPEND cpp_examples "${cpp_host_examples}")
    string(APPEND tsv "${tsv_host}\n${tsv_examples}")
  endforeach()

  # The lessons embed Lua as the hosts do: a checker or an auditor starts
  # them too.
  luahosts_lessons(lessons)
  set(cpp_lessons "")
  foreach(lesson IN LISTS lessons)
    luahosts_program_path(lesson_${lesson} path)
    string(APPEND cpp_launched "    \"${path}\",\n")
    get_target_property(runs lesson_${lesson} LUAHOSTS_RUNS)
    foreach(argument IN LISTS runs)
      string(APPEND tsv "lesson\t${lesson}\t${path}\t${argument}\n")
      if(argument STREQUAL "-")
        set(argument "")
      endif()
      string(APPEND cpp_lessons "    {\"${lesson}\", \"${path}\", \"${argument}\"},\n")
    endforeach()
  endforeach()

  set(cpp_variants "")
  get_property(variants GLOBAL PROPERTY LUAHOSTS_VARIANTS)
  while(variants)
    list(POP_FRONT variants host runtime linking target)
    luahosts_program_path(${target} path)
    string(APPEND cpp_variants "    {\"${host}\", \"${runtime}\", \"${linking}\", \"${path}\"},\n")
    string(APPEND cpp_launched "    \"${path}\",\n")
  endwhile()
  get_property(lua_programs GLOBAL PROPERTY LUAHOSTS_LUA_PROGRAMS)
  foreach(program IN LISTS lua_programs)
    string(APPEND cpp_launched "    \"${LUAHOSTS_TARGET_PATH_PREFIX}${program}\",\n")
  endforeach()

  set(dir "${PROJECT_BINARY_DIR}/luahosts")
  file(GENERATE OUTPUT "${dir}/hosts.tsv" CONTENT "${tsv}")
  file(GENERATE OUTPUT "${dir}/built.hpp" CONTENT "\
// What the build knows, written by it from the registry of hosts in
// hosts/CMakeLists.txt and of lessons in examples/embedding/CMakeLists.txt,
// and from what it found on this machine. Not to be edited: change the
// registry or the build instead.
#pragma once

namespace built {

// SCRIPT_DIR: where the hosts look for their scripts, relative to the
// working directory; MODULE_FILE: the module mylib.so; RUNTIME: the Lua
// runtime that the build's programs link, and LINKING how (\"shared\" or
// \"static\"); CHECKED_RUNTIMES: where the runtimes built with their own
// checks of API calls on lie, \"\" where the build links Debian's; LAUNCHER: what starts the build's programs, a CMake list,
// \"\" for nothing, and LAUNCHER_KIND what it is: \"checker\" or
// \"auditor\" (it starts the programs of LAUNCHED), \"emulator\" or
// \"loader\" (it starts every program built for the hosts' CPU); EMULATOR: what runs the build's
// programs from this machine, a CMake list (CMAKE_CROSSCOMPILING_EMULATOR),
// \"\" where they run by themselves; then what the top-level
// CMakeLists.txt passes on.
${cpp_facts}
// The programs that embed Lua, which a checker or an auditor starts: the hosts, the
// lessons, the hosts' variants and the stock interpreters. Through
// LAUNCHER a run may take LAUNCHER_SLOWDOWN times as long as usual.
inline constexpr const char *LAUNCHED[] = {
${cpp_launched}};
inline constexpr int LAUNCHER_SLOWDOWN = ${LUAHOSTS_LAUNCHER_SLOWDOWN};

struct Host {
  const char *name;
  const char *path;   // the built program
  const char *script; // the script it reads from SCRIPT_DIR, or \"\"
  bool readsInput;    // whether it reads standard input
  const char *twin;   // its twin in Lua, or \"\"
};

inline constexpr Host HOSTS[] = {
${cpp_hosts}};

// What the demo runs: a file under examples/ that the host gets as its
// script or its input, \"\" for a host that reads nothing.
struct Example {
  const char *host;
  const char *title;
  const char *file;
};

inline constexpr Example EXAMPLES[] = {
${cpp_examples}};

// The runs of the lessons in embedding (examples/embedding), each a
// program and its one argument: \"\" for none, its main path, or
// \"fail\", its failure path.
struct Lesson {
  const char *name;
  const char *path;     // the built program
  const char *argument; // \"\" or \"fail\"
};

inline constexpr Lesson LESSONS[] = {
${cpp_lessons}};

// Hosts built once more on a runtime other than RUNTIME, the build's own,
// or linked otherwise (\"shared\" or \"static\").
struct Variant {
  const char *host;
  const char *runtime;
  const char *linking;
  const char *path;
};

inline constexpr Variant VARIANTS[] = {
${cpp_variants}};

} // namespace built
")
  add_library(luahosts_built INTERFACE)
  target_include_directories(luahosts_built INTERFACE "${dir}")
endfunction()
