# DATOMARK.COM fits in 4 KB and starts with _start's first instruction,
# movzwl %sp, %esp. Called with COM defined.
file(SIZE "${COM}" size)
if(size GREATER 4096)
  message(FATAL_ERROR "DATOMARK.COM is ${size} bytes, more than 4 KB")
endif()
file(READ "${COM}" head LIMIT 4 HEX)
if(NOT head STREQUAL "660fb7e4")
  message(FATAL_ERROR "DATOMARK.COM does not start at _start: ${head}")
endif()
message(STATUS "DATOMARK.COM: ${size} bytes")
