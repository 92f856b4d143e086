# The musl link options keep the C++ runtime out, and the programs that
# ship were linked with them. Called with CXX, COMPILE, LINK, LIBRARIES,
# WORK, SOURCE and PROGRAMS defined.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Compiles and links SOURCE as the programs are, one call each (the specs
# may be named once per call); sets status and err.
macro(build name)
  execute_process(COMMAND "${CXX}" ${COMPILE} ${ARGN} -c "${SOURCE}" -o "${WORK}/${name}.o"
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(status EQUAL 0)
    execute_process(COMMAND "${CXX}" ${LINK} "${WORK}/${name}.o" -o "${WORK}/${name}" ${LIBRARIES}
                    RESULT_VARIABLE status ERROR_VARIABLE err)
  endif()
endmacro()

# The same options link a program that needs no runtime...
build(plain -DNO_RUNTIME)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the musl options cannot link a plain program: ${err}")
endif()
execute_process(COMMAND "${WORK}/plain" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the plain musl program does not run: ${status}")
endif()

# ...and refuse one that uses new and delete.
build(runtime)
if(status EQUAL 0 OR NOT err MATCHES "undefined reference to `operator new")
  message(FATAL_ERROR "a program using new linked, or failed for another reason (${status}): ${err}")
endif()

foreach(program ${PROGRAMS})
  execute_process(COMMAND readelf -lW "${program}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  if(headers MATCHES "INTERP|DYNAMIC")
    message(FATAL_ERROR "${program} is not linked statically")
  endif()
  file(STRINGS "${program}" glibc_marks REGEX "GLIBC|GNU C Library")
  if(glibc_marks)
    message(FATAL_ERROR "${program} holds glibc: ${glibc_marks}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
