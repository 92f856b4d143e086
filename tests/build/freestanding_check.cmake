# The sources DATOMARK.COM links, compiled freestanding for the host (no
# -m16): every symbol they need must come from those sources themselves or
# from the .COM linker script, never from a C or C++ library. Catches in
# the ordinary build what otherwise only the DOS build would notice.
# Called with CXX, NM, SOURCE_DIR, WORK and SOURCES (relative to SOURCE_DIR).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(objects "")
foreach(source ${SOURCES})
  string(MAKE_C_IDENTIFIER "${source}" name)
  set(object "${WORK}/${name}.o")
  execute_process(
    COMMAND "${CXX}" -std=c++20 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
            -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -Os
            -I "${SOURCE_DIR}/src" -I "${SOURCE_DIR}/src/sys/dos" -c "${SOURCE_DIR}/${source}"
            -o "${object}"
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${source} does not compile freestanding:\n${err}")
  endif()
  list(APPEND objects "${object}")
endforeach()

execute_process(COMMAND "${NM}" --undefined-only --format=posix ${objects}
                OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${NM}" --defined-only --format=posix ${objects}
                OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+ [A-Za-z] " defined_lines "${defined}")
set(have __bss_start _end) # the linker script's
foreach(line ${defined_lines})
  string(REGEX REPLACE " [A-Za-z] $" "" symbol "${line}")
  list(APPEND have "${symbol}")
endforeach()

string(REGEX MATCHALL "[^\n]+ U" undefined_lines "${undefined}")
set(missing "")
foreach(line ${undefined_lines})
  string(REGEX REPLACE " U$" "" symbol "${line}")
  if(NOT symbol IN_LIST have)
    list(APPEND missing "${symbol}")
  endif()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "DATOMARK.COM's sources need symbols that no DOS source defines:\n  ${shown}")
endif()
list(LENGTH objects count)
message(STATUS "freestanding: ${count} sources need nothing from outside")
