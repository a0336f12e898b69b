# Installing and packaging. On Linux the two programs (diglist and its checker)
# and their manual pages go where GNUInstallDirs says and CPack makes a Debian
# package; on Windows the programs and plain texts (the README, each rendered
# manual and the licence) go side by side into one folder, which CPack zips.
include(GNUInstallDirs)

# The licence: its text is LICENSE, its SPDX identifier this.
set(DIGLIST_LICENSE MIT)
set(DIGLIST_LICENSE_FILE "${PROJECT_SOURCE_DIR}/LICENSE")
set(DIGLIST_MAN_PAGE "${PROJECT_SOURCE_DIR}/docs/diglist.1")
set(DIGLIST_CHECK_MAN_PAGE "${PROJECT_SOURCE_DIR}/docs/diglist-check.1")
find_program(DIGLIST_GROFF groff DOC "groff, for the plain-text manual and its check")

if(WIN32)
  # The texts are written at build time, with CR LF like everything the
  # program prints, so that any Windows editor shows them as meant.
  set(_diglist_texts "${CMAKE_CURRENT_BINARY_DIR}/package-text")
  add_custom_command(
    OUTPUT "${_diglist_texts}/README.txt"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${PROJECT_SOURCE_DIR}/README.md
            -DOUTPUT=${_diglist_texts}/README.txt
            -P "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
    DEPENDS "${PROJECT_SOURCE_DIR}/README.md" "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
    COMMENT "Writing README.txt"
    VERBATIM)
  # Without groff the roff source goes in, which still reads as text.
  set(_diglist_manual_texts)
  foreach(_diglist_page IN ITEMS "${DIGLIST_MAN_PAGE}" "${DIGLIST_CHECK_MAN_PAGE}")
    get_filename_component(_diglist_stem "${_diglist_page}" NAME_WE)
    set(_diglist_text "${_diglist_texts}/${_diglist_stem}.txt")
    add_custom_command(
      OUTPUT "${_diglist_text}"
      COMMAND "${CMAKE_COMMAND}" -DINPUT=${_diglist_page} -DOUTPUT=${_diglist_text}
              "-DGROFF=$<$<BOOL:${DIGLIST_GROFF}>:${DIGLIST_GROFF}>"
              -P "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
      DEPENDS "${_diglist_page}" "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
      COMMENT "Writing ${_diglist_stem}.txt from the manual page"
      VERBATIM)
    list(APPEND _diglist_manual_texts "${_diglist_text}")
  endforeach()
  add_custom_command(
    OUTPUT "${_diglist_texts}/LICENSE.txt"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${DIGLIST_LICENSE_FILE}
            -DOUTPUT=${_diglist_texts}/LICENSE.txt
            -P "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
    DEPENDS "${DIGLIST_LICENSE_FILE}" "${CMAKE_CURRENT_LIST_DIR}/PackageText.cmake"
    COMMENT "Writing LICENSE.txt"
    VERBATIM)
  add_custom_target(diglist_package_text ALL
                    DEPENDS "${_diglist_texts}/README.txt" "${_diglist_texts}/LICENSE.txt"
                            ${_diglist_manual_texts})

  install(TARGETS diglist diglist-check RUNTIME DESTINATION .)
  install(FILES "${_diglist_texts}/README.txt" "${_diglist_texts}/LICENSE.txt"
                ${_diglist_manual_texts} DESTINATION .)
else()
  install(TARGETS diglist diglist-check RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${DIGLIST_MAN_PAGE}" "${DIGLIST_CHECK_MAN_PAGE}"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  # Debian's place for the terms, in its machine-readable format: the licence
  # as LICENSE gives it, the contact and notice as this build sets them.
  file(STRINGS "${DIGLIST_LICENSE_FILE}" _diglist_holder REGEX "^Copyright " LIMIT_COUNT 1)
  string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" _diglist_holder "${_diglist_holder}")
  file(READ "${DIGLIST_LICENSE_FILE}" _diglist_terms)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" _diglist_terms "${_diglist_terms}")
  # A field's further lines start with a space, and an empty one is " .".
  function(_diglist_field_lines out text)
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  _diglist_field_lines(_diglist_terms "${_diglist_terms}")
  _diglist_field_lines(_diglist_contact_lines "${DIGLIST_CONTACT}")
  _diglist_field_lines(_diglist_notice_lines "${DIGLIST_NOTICE}")
  set(_diglist_copyright "${CMAKE_CURRENT_BINARY_DIR}/package-text/copyright")
  file(CONFIGURE OUTPUT "${_diglist_copyright}" @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @_diglist_contact_lines@
Comment: The notice that this build of diglist shows:
 @_diglist_notice_lines@

Files: *
Copyright: @_diglist_holder@
License: @DIGLIST_LICENSE@

License: @DIGLIST_LICENSE@
 @_diglist_terms@
]])
  install(FILES "${_diglist_copyright}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()

# CPack.
set(CPACK_PACKAGE_NAME diglist)
set(CPACK_PACKAGE_VENDOR "the diglist authors")
set(CPACK_PACKAGE_CONTACT "${DIGLIST_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
# The licence for the generators that carry one: its text, and its SPDX
# identifier in the metadata of those that have a field for it.
set(CPACK_RESOURCE_FILE_LICENSE "${DIGLIST_LICENSE_FILE}")
set(CPACK_RPM_PACKAGE_LICENSE "${DIGLIST_LICENSE}")
set(CPACK_FREEBSD_PACKAGE_LICENSE "${DIGLIST_LICENSE}")
# The settings may hold quotes, backslashes and dollars; CPack gets them as given.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "^${PROJECT_SOURCE_DIR}/(build[^/]*|out)/"
    "__pycache__/" "\\.pyc$")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_diglist_arch x86)
  else()
    set(_diglist_arch x64)
  endif()
  # The name of the build preset, so each build's zip says which it is.
  set(CPACK_PACKAGE_FILE_NAME "diglist-${PROJECT_VERSION}-windows-${_diglist_arch}")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # CPack takes the architecture from dpkg, which names the machine that builds; a cross
  # build's package is for the machine it builds for.
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    else()
      message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                      "the package would be marked for the building machine")
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # A maintainer is "name <address>"; a bare address gets the project's name.
  if(DIGLIST_CONTACT MATCHES "<.*>")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIGLIST_CONTACT}")
  else()
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The diglist authors <${DIGLIST_CONTACT}>")
  endif()
  # CPack puts the summary above it as the first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "diglist lists the files that match one wildcard pattern, each with its size,
the local date and time of its last write and the SHA-1 digest of its
contents, sorted by name. The wildcards follow the Windows rules, and the
report is the same byte for byte as the one the Windows program prints,
down to the CR LF line ends. diglist-check checks a folder against a
saved report: what changed, went missing or is new, whatever the times.")
  # The run-time libraries from what the program links (dpkg-dev's
  # dpkg-shlibdeps), not a list kept by hand.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  find_program(DIGLIST_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT DIGLIST_DPKG_SHLIBDEPS)
    message(STATUS "dpkg-shlibdeps not found: install dpkg-dev before making the Debian package")
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Debian ships manual pages compressed and a change log beside the copyright;
  # a plain `cmake --install` does neither.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake")
endif()

include(CPack)
