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
                           src/time/tz_file.cpp ${sys}/local_clock.cpp ${sys}/sys_error.cpp)
endif()

# The bytes every room uses, and the image formats: no system calls, no
# command line. The programs that read images link the system's image
# access beside them.
set(formats_sources src/base/code_page_437.cpp src/base/grow.cpp src/formats/image_name.cpp
                    src/formats/partition_table.cpp src/formats/zip/zip_archive.cpp
                    src/formats/cab/cab_cabinet.cpp
                    src/formats/fat_windows.cpp src/formats/fat/fat_volume.cpp
                    src/formats/fat/fat_names.cpp src/formats/exfat/exfat_volume.cpp)
set(image_access_sources ${sys}/image_access.cpp)

# Writing and reading the listings, the table of the names they hold, and
# the system's reading of a listing file.
set(listing_sources src/listing/listing.cpp src/listing/listing_reader.cpp src/listing/body_file.cpp
                    src/listing/entry_paths.cpp src/listing/restore_loop.cpp
                    ${sys}/text_input.cpp)

# Each program: its driver, the front end the drivers share and the
# console, then the libraries it links.
set(front_sources src/programs/front_end.cpp ${sys}/output_limit.cpp ${console_sources})
# The image and tree tools also write the refusals of -r alike.
set(restore_front_sources src/programs/restore_refusals.cpp ${front_sources})
set(datomark_sources src/programs/datomark/datomark.cpp ${console_sources})
set(datomark_libraries core)
set(datomark-number_sources src/programs/datomark_number/datomark_number.cpp ${front_sources})
set(datomark-number_libraries core)
set(datomark-fat_sources src/programs/datomark_fat/datomark_fat.cpp
                         src/programs/datomark_fat/fat_tool.cpp
                         src/programs/datomark_fat/exfat_tool.cpp ${restore_front_sources}
                         ${image_access_sources})
set(datomark-fat_libraries listing formats core)
set(datomark-zip_sources src/programs/datomark_zip/datomark_zip.cpp ${restore_front_sources}
                         ${image_access_sources})
set(datomark-zip_libraries listing formats core)
set(datomark-cab_sources src/programs/datomark_cab/datomark_cab.cpp ${restore_front_sources}
                         ${image_access_sources})
set(datomark-cab_libraries listing formats core)
# The tree tool: its walk over the system's tree access.
set(tree_sources src/programs/datomark_tree/tree_walk.cpp ${sys}/tree_access.cpp)
set(datomark-tree_sources src/programs/datomark_tree/datomark_tree.cpp ${tree_sources}
                          ${restore_front_sources})
set(datomark-tree_libraries listing formats core)

# What each system builds: DOS has DATOMARK.COM alone.
if(SYSTEM STREQUAL dos)
  set(libraries core)
  set(programs datomark)
else()
  set(libraries core formats listing)
  set(programs datomark datomark-number datomark-fat datomark-zip datomark-cab datomark-tree)
endif()
