# CPack runs this after installing into its staging folder. For the Debian
# package it does what Debian's own tools would: compress the manual pages and
# add the package's change log, both with gzip -9n (best compression, no name
# or time stamp, so the bytes repeat).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DIGLIST_GZIP gzip REQUIRED)
set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB_RECURSE files "${staging}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/share/man/man[^/]+/[^/]+$" AND NOT file MATCHES "\\.gz$")
    execute_process(COMMAND "${DIGLIST_GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

# The time of packaging, or SOURCE_DATE_EPOCH for a reproducible build.
string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(docs "${staging}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
set(changelog "${docs}/changelog.Debian")
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(WRITE "${changelog}"
     "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
     "\n"
     "  * Package built with CPack from the project's release ${CPACK_PACKAGE_VERSION}.\n"
     "\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${now}\n")
execute_process(COMMAND "${DIGLIST_GZIP}" -9nf "${changelog}" COMMAND_ERROR_IS_FATAL ANY)
