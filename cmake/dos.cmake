# DATOMARK.COM from the shared stamp code, the shared driver and the DOS
# layer, as a flat .COM file. Included from the top-level CMakeLists.txt in
# place of the POSIX and Windows builds; the sources come from the same
# list as theirs.
# -march=i386: no SSE, which a 386 or 486 lacks. -m16 code uses 32-bit
# registers behind operand-size prefixes, so it still needs a 386.
set(dos_options -m16 -march=i386 -mgeneral-regs-only -ffreestanding -nostdlib -fno-pic -fno-pie
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -Os -Wall -Wextra -Wpedantic)
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_CXX_LINK_EXECUTABLE
    "ld -m elf_i386 -T ${PROJECT_SOURCE_DIR}/cmake/dos.ld <OBJECTS> <LINK_LIBRARIES> -o <TARGET>")

set(SYSTEM dos)
include(cmake/sources.cmake)
add_library(datomark_core STATIC ${core_sources})
target_include_directories(datomark_core PUBLIC src ${sys})
target_compile_options(datomark_core PRIVATE ${dos_options})

add_executable(datomark_com ${datomark_sources})
target_link_libraries(datomark_com PRIVATE datomark_core)
target_compile_options(datomark_com PRIVATE ${dos_options})
set_target_properties(datomark_com PROPERTIES OUTPUT_NAME DATOMARK SUFFIX .COM
                                              LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/dos.ld)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/systems/dos)
endif()
