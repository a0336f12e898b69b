# 32-bit Windows (the program's home: a 2 GiB address space), built with
# MinGW-w64 and run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(DIGLIST_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
