# 64-bit Windows, built with MinGW-w64 and run under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DIGLIST_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
