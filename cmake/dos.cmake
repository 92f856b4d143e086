# DATOMARK.COM from the shared stamp code, the shared driver and the DOS
# layer, as a flat .COM file. Included from the top-level CMakeLists.txt in
# place of the POSIX and Windows builds.
# -march=i386: no SSE, which a 386 or 486 lacks. -m16 code uses 32-bit
# registers behind operand-size prefixes, so it still needs a 386.
set(dos_options -m16 -march=i386 -mgeneral-regs-only -ffreestanding -nostdlib -fno-pic -fno-pie
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -Os)
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_CXX_LINK_EXECUTABLE
    "ld -m elf_i386 -T ${PROJECT_SOURCE_DIR}/cmake/dos.ld <OBJECTS> -o <TARGET>")

add_executable(datomark_com src/datomark.cpp src/stamp_number.cpp src/console_dos.cpp
                            src/file_stamp_access_dos.cpp)
target_include_directories(datomark_com PRIVATE src)
target_compile_options(datomark_com PRIVATE ${dos_options} -Wall -Wextra -Wpedantic)
set_target_properties(datomark_com PROPERTIES OUTPUT_NAME DATOMARK SUFFIX .COM
                                              LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/dos.ld)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/dos)
endif()
