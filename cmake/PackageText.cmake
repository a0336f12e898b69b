# Writes a text for the Windows zip with CR LF line ends:
#   cmake -DINPUT=file -DOUTPUT=file [-DGROFF=groff] -P PackageText.cmake
# With GROFF the input is a manual page, rendered as plain ASCII (no bold,
# underline or colour sequences); without it the input is copied as it is.
if(GROFF)
  execute_process(
    COMMAND "${GROFF}" -man -Tascii -P -c -P -b -P -u "${INPUT}"
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${INPUT} (${result}):\n${errors}")
  endif()
  # What -Tascii still builds by overstriking (a bullet is "+", backspace,
  # "o"): keep the character that would be seen last, as col -b does.
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
else()
  file(READ "${INPUT}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
