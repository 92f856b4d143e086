# Picks the C library the programs link statically: musl wherever it can
# build for the target (a real compile-and-link check with the target's
# musl-gcc.specs, which Debian's musl-tools installs), glibc otherwise.
# Sets DATOMARK_LIBC, and the musl options DATOMARK_MUSL_COMPILE,
# DATOMARK_MUSL_LINK and DATOMARK_MUSL_LIBRARIES.
option(DATOMARK_MUSL "Link the programs statically against musl where it can build for the target" ON)

set(DATOMARK_LIBC glibc)
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(REGEX REPLACE "-gnu.*$" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(musl_triplet "${CMAKE_SYSTEM_PROCESSOR}-linux-musl")
endif()
set(musl_specs "/usr/lib/${musl_triplet}/musl-gcc.specs")

# -specs= may be given once per compiler call, so it goes on the targets,
# never into CMAKE_CXX_FLAGS (which CMake repeats on the link line).
# -nodefaultlibs keeps libstdc++ out: code that needs the C++ runtime fails
# to link instead of quietly pulling in glibc's.
set(DATOMARK_MUSL_COMPILE -specs=${musl_specs})
# The libraries go last on the link line, after the objects.
set(DATOMARK_MUSL_LINK -specs=${musl_specs} -static -nodefaultlibs)
set(DATOMARK_MUSL_LIBRARIES -Wl,--start-group -lc -lgcc -Wl,--end-group)

if(DATOMARK_MUSL AND DATOMARK_STATIC AND EXISTS "${musl_specs}")
  include(CheckCXXSourceCompiles)
  # The check passes these flags to its link as well.
  list(JOIN DATOMARK_MUSL_COMPILE " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static -nodefaultlibs)
  set(CMAKE_REQUIRED_LIBRARIES ${DATOMARK_MUSL_LIBRARIES})
  check_cxx_source_compiles([[
#include <stdio.h>
#include <time.h>
int main()
{
    time_t t = 0;
    struct tm tm;
    return localtime_r(&t, &tm) == nullptr ? puts("none") : 0;
}
]] DATOMARK_MUSL_BUILDS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(DATOMARK_MUSL_BUILDS)
    set(DATOMARK_LIBC musl)
  endif()
endif()

if(DATOMARK_STATIC)
  message(STATUS "datomark: the programs link statically against ${DATOMARK_LIBC}")
else()
  message(STATUS "datomark: the programs link dynamically against ${DATOMARK_LIBC}")
endif()
