# Run by CPack on the staged tree before it builds a package: gives the
# Debian package the layout Debian expects of its documentation.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/share/doc/datomark")

# Manual pages and the changelog are shipped compressed, without timestamps.
file(GLOB pages "${root}/share/man/man1/*.1" "${root}/share/man/man5/*.5")
foreach(page ${pages} "${docdir}/changelog")
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The licence in the machine-readable copyright format.
file(READ "${CPACK_DATOMARK_SOURCE_DIR}/LICENSE" license)
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license " ${license}")
file(WRITE "${docdir}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: datomark\n\n"
  "Files: *\n"
  "Copyright: 2026 The datomark developers\n"
  "License: Expat\n${license}\n")
file(REMOVE "${docdir}/LICENSE")

# Static linking is deliberate: it is what makes one run cost next to nothing.
file(GLOB programs RELATIVE "${root}/bin" "${root}/bin/*")
list(SORT programs)
set(overrides "")
foreach(program ${programs})
  string(APPEND overrides "datomark: statically-linked-binary [usr/bin/${program}]\n")
endforeach()
file(WRITE "${root}/share/lintian/overrides/datomark" "${overrides}")
