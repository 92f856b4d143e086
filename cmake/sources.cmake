# Which sources each library and program is made of, for every build: the
# host's (64- or 32-bit), Windows and DOS. SYSTEM names the folder of
# src/sys/ that the build picked; nothing below names a system again.
set(sys src/sys/${SYSTEM})

# The entry point and the writing of lines; DOS also has its start-up code.
set(console_sources ${sys}/console.cpp)
if(SYSTEM STREQUAL dos)
  list(APPEND console_sources ${sys}/start.cpp)
endif()

# The stamp code that every program shares, DATOMARK.COM too, and the
# file layer. Off DOS, a stamp names a moment in local time, so the file
# layer needs the clock rule and the system's clock; DOS keeps the
# wall-clock words as they are and has no clock.
set(core_sources src/stamp/stamp_number.cpp ${sys}/file_stamp_access.cpp)
if(NOT SYSTEM STREQUAL dos)
  list(APPEND core_sources src/time/local_time.cpp src/time/stamp_text.cpp src/time/utc_text.cpp
                           src/time/stamp_argument.cpp src/time/zone_rule.cpp
                           src/formats/tz_file.cpp ${sys}/local_clock.cpp ${sys}/sys_error.cpp)
endif()

# The image formats: no system calls, no command line. The programs that
# read images link the system's image access beside them.
set(formats_sources src/formats/code_page_437.cpp src/formats/image_name.cpp
                    src/formats/partition_table.cpp src/formats/zip/zip_archive.cpp
                    src/formats/fat_windows.cpp
                    src/formats/fat/fat_volume.cpp
                    src/formats/fat/fat_names.cpp src/formats/exfat/exfat_volume.cpp)
set(image_access_sources ${sys}/image_access.cpp)

# Each program: its driver and the console, then the libraries it links.
set(datomark_sources src/tools/datomark.cpp ${console_sources})
set(datomark_libraries core)
set(datomark-number_sources src/tools/datomark_number.cpp src/tools/image_tool.cpp
                            ${console_sources})
set(datomark-number_libraries core)
set(listing_sources src/tools/listing.cpp src/tools/listing_reader.cpp ${sys}/text_input.cpp)
set(datomark-fat_sources src/tools/datomark_fat.cpp src/tools/exfat_tool.cpp src/tools/image_tool.cpp
                         src/tools/entry_paths.cpp ${listing_sources} ${console_sources}
                         ${image_access_sources})
set(datomark-fat_libraries formats core)
set(datomark-zip_sources src/tools/datomark_zip.cpp src/tools/image_tool.cpp ${listing_sources}
                         ${console_sources} ${image_access_sources})
set(datomark-zip_libraries formats core)
# The tree tool: its walk over the system's tree access, the listing and
# its reader, and the UTF-8 check that its names are escaped by.
set(tree_sources src/tools/tree_walk.cpp ${listing_sources} src/formats/code_page_437.cpp
                 ${sys}/tree_access.cpp)
set(datomark-tree_sources src/tools/datomark_tree.cpp src/tools/image_tool.cpp ${tree_sources}
                          ${console_sources})
set(datomark-tree_libraries core)

# What each system builds: DOS has DATOMARK.COM alone.
if(SYSTEM STREQUAL dos)
  set(libraries core)
  set(programs datomark)
else()
  set(libraries core formats)
  set(programs datomark datomark-number datomark-fat datomark-zip datomark-tree)
endif()
