# 64-bit ARM Linux, built with Debian's cross compiler (g++-aarch64-linux-gnu) and run under
# qemu-user with "-cpu max", which gives the emulated CPU every extension qemu has, the SHA-1
# instructions among them.
#
# The programs load arm64's own run-time libraries from where an arm64 machine has them
# (libc6:arm64 and libstdc++6:arm64 beside the host's; scripts/install-deps arm). qemu's -L
# would find the cross compiler's copies instead, but it also shows its folder in place of
# every path that exists there, / included, and the tests list /.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DIGLIST_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${DIGLIST_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DIGLIST_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DIGLIST_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT EXISTS /lib/ld-linux-aarch64.so.1)
  message(FATAL_ERROR "arm64's run-time libraries are not installed, so the emulator cannot "
                      "run what this build makes: scripts/install-deps arm installs them")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu max)
