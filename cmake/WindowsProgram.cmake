# What every Windows program of the project carries besides its code: a version
# resource (product name and version, a description, the DIGLIST_NOTICE
# setting as its copyright) and the application manifest
# src/platform/win32/Program.manifest, compiled by MinGW's resource compiler
# (windres) as CMake's RC language.
#
#   diglist_windows_program(TARGET DESCRIPTION text)
#
# Call it once the target's OUTPUT_NAME and SUFFIX are set. Outside Windows
# builds it does nothing, so a caller needs no test of its own. The programs
# are listed in the global property DIGLIST_WINDOWS_PROGRAMS, from which the
# packaging tests read each one's resources back.
if(WIN32)
  enable_language(RC)
endif()

set(_diglist_program_rc "${PROJECT_SOURCE_DIR}/src/platform/win32/Program.rc.in")
set(_diglist_program_manifest "${PROJECT_SOURCE_DIR}/src/platform/win32/Program.manifest")

# An RC string literal of any text: quotes doubled, backslashes and the
# control characters escaped; the .rc file is read as UTF-8.
function(_diglist_rc_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(diglist_windows_program target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  if(NOT _arg_DESCRIPTION)
    message(FATAL_ERROR "diglist_windows_program(${target}): DESCRIPTION is missing")
  endif()

  # The file name as the build writes it, for OriginalFilename.
  get_target_property(_name ${target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${target})
  endif()
  get_target_property(_suffix ${target} SUFFIX)
  if(NOT _suffix)
    set(_suffix "${CMAKE_EXECUTABLE_SUFFIX}")
  endif()
  _diglist_rc_literal(_target "${target}")
  _diglist_rc_literal(_file_name "${_name}${_suffix}")
  _diglist_rc_literal(_description "${_arg_DESCRIPTION}")
  _diglist_rc_literal(_notice "${DIGLIST_NOTICE}")
  _diglist_rc_literal(_manifest "${_diglist_program_manifest}")
  # FILEVERSION's four numbers from the project's version.
  set(_version_numbers)
  foreach(_part MAJOR MINOR PATCH TWEAK)
    set(_number "${PROJECT_VERSION_${_part}}")
    if(_number STREQUAL "")
      set(_number 0)
    endif()
    list(APPEND _version_numbers ${_number})
  endforeach()
  list(JOIN _version_numbers "," _version_numbers)

  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources/${target}.rc")
  configure_file("${_diglist_program_rc}" "${_rc}" @ONLY)
  # windres reads the manifest through the .rc; the build should see it too.
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${_diglist_program_manifest}")
  target_sources(${target} PRIVATE "${_rc}")
  set_target_properties(${target} PROPERTIES DIGLIST_DESCRIPTION "${_arg_DESCRIPTION}")
  set_property(GLOBAL APPEND PROPERTY DIGLIST_WINDOWS_PROGRAMS ${target})
endfunction()
