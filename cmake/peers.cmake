# The stock interpreters: peers of our hosts in the benchmarks, oracles for
# the library's messages in the tests, and loaders of our module. Each is
# looked for first among the programs of its runtime's prefix, which for a
# build for Windows holds the one built with the runtime. Like the hosts,
# they start through the launcher.
function(luahosts_find_stock var runtime name)
  luahosts_runtime_target(${runtime} target)
  pkg_get_variable(prefix ${runtime} prefix)
  find_program(${var} NAMES ${name}${CMAKE_EXECUTABLE_SUFFIX} ${name}
    HINTS "${prefix}/bin" REQUIRED)
  luahosts_add_lua_program("${${var}}")
endfunction()
luahosts_find_stock(STOCK_LUA51 lua5.1 lua5.1)
luahosts_find_stock(STOCK_LUAJIT luajit luajit)
# The one that runs on the build's own runtime.
if(LUAHOSTS_LUA STREQUAL "luajit")
  set(STOCK_LUA "${STOCK_LUAJIT}")
else()
  set(STOCK_LUA "${STOCK_LUA51}")
endif()

# The stock interpreters are built without the sanitizers, so they can load
# an instrumented module only with the sanitizer runtimes preloaded:
# LUAHOSTS_SANITIZER_RUNTIMES is that LD_PRELOAD value, empty in a plain
# build.
set(runtimes "")
foreach(sanitizer address undefined)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*${sanitizer}")
    string(REPLACE "address" "asan" runtime "${sanitizer}")
    string(REPLACE "undefined" "ubsan" runtime "${runtime}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND runtimes "${runtime_path}")
  endif()
endforeach()
list(JOIN runtimes ":" LUAHOSTS_SANITIZER_RUNTIMES)
