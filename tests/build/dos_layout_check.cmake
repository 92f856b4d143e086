# DATOMARK.COM (COM) fits in 4 KB, starts with the CPU check in 8086 code
# (pushf, pop bx, ... up to the jump an 8086 or 186 takes, before any 32-bit
# prefix) and holds the message for CPUs older than a 386.
file(SIZE "${COM}" size)
if(size GREATER 4096)
  message(FATAL_ERROR "DATOMARK.COM is ${size} bytes, more than 4 KB")
endif()
file(READ "${COM}" head LIMIT 18 HEX)
if(NOT head STREQUAL "9c5b89d825ff0f509d9c582500f03d00f074")
  message(FATAL_ERROR "DATOMARK.COM does not start with the CPU check: ${head}")
endif()
file(READ "${COM}" whole HEX)
string(HEX "DATOMARK needs an 80386 or later\r\n$" needs_386)
string(FIND "${whole}" "${needs_386}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "DATOMARK.COM lacks the message for CPUs older than a 386")
endif()
message(STATUS "DATOMARK.COM: ${size} bytes")
