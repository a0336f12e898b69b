# Shared part of the MinGW-w64 toolchain files: the caller sets
# DIGLIST_MINGW_TRIPLE. Debian's MinGW-w64 compilers, the Windows libraries
# of that triple only, and Wine as the way to run what the build makes.

set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: the digesting threads (std::thread) and GoogleTest
# need std::thread and std::mutex, which GCC 12's win32 model lacks. With
# -static the winpthread runtime is linked in, so no DLL comes of it.
set(CMAKE_C_COMPILER ${DIGLIST_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIGLIST_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DIGLIST_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DIGLIST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build folder's own runner, which binds wine-run.sh to the folder's Wine
# prefix, so CTest and the end-to-end scripts need only one command.
set(_diglist_wine_runner "${CMAKE_BINARY_DIR}/wine-run")
file(WRITE "${_diglist_wine_runner}"
     "#!/bin/sh\n"
     "exec '${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh' '${CMAKE_BINARY_DIR}/wineprefix' \"$@\"\n")
file(CHMOD "${_diglist_wine_runner}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_diglist_wine_runner}")
