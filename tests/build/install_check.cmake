# Installs the build into a fresh prefix and checks the installed tree:
# the programs run, the manuals and documents are where users look.
# Called with BUILD_DIR, PREFIX, VERSION and STRIPPED defined.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

foreach(path bin/datomark bin/datomark-number bin/datomark-fat bin/datomark-zip bin/datomark-cab
             bin/datomark-tree
             share/man/man1/datomark.1 share/man/man1/datomark-number.1
             share/man/man1/datomark-fat.1 share/man/man1/datomark-zip.1
             share/man/man1/datomark-cab.1 share/man/man1/datomark-tree.1
             share/man/man5/datomark-listing.5
             share/doc/datomark/README.md share/doc/datomark/LICENSE)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/datomark" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 1 OR NOT out STREQUAL "Usage: DATOMARK <file-name> <special-number>\n")
  message(FATAL_ERROR "installed datomark answered ${status}: '${out}'")
endif()
execute_process(COMMAND "${PREFIX}/bin/datomark-number" -d 471949312
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "1994-01-01 12:00:00\n")
  message(FATAL_ERROR "installed datomark-number answered ${status}: '${out}'")
endif()

foreach(program datomark-fat datomark-zip datomark-cab datomark-tree)
  execute_process(COMMAND "${PREFIX}/bin/${program}" RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT err MATCHES "^Usage: ${program} ")
    message(FATAL_ERROR "installed ${program} answered ${status}: '${err}'")
  endif()
endforeach()

foreach(page man1/datomark.1 man1/datomark-number.1 man1/datomark-fat.1 man1/datomark-zip.1
             man1/datomark-cab.1 man1/datomark-tree.1 man5/datomark-listing.5)
  file(STRINGS "${PREFIX}/share/man/${page}" os REGEX "^\\.Os ")
  if(NOT os STREQUAL ".Os datomark ${VERSION}")
    message(FATAL_ERROR "${page} names '${os}', the project is ${VERSION}")
  endif()
endforeach()

if(STRIPPED)
  foreach(program datomark datomark-number datomark-fat datomark-zip datomark-cab
                  datomark-tree)
    execute_process(COMMAND readelf -S "${PREFIX}/bin/${program}" OUTPUT_VARIABLE sections
                    COMMAND_ERROR_IS_FATAL ANY)
    if(sections MATCHES "\\.symtab")
      message(FATAL_ERROR "installed ${program} is not stripped")
    endif()
  endforeach()
endif()
execute_process(COMMAND "${PREFIX}/bin/datomark-tree" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "datomark-tree ${VERSION}\n")
  message(FATAL_ERROR "installed datomark-tree --version answered ${status}: '${out}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
