# Cross-building for 64-bit Arm Linux with the Debian cross toolchain
# (g++-aarch64-linux-gnu). Programs built here run on the build machine under
# qemu-user, which CTest puts in front of every test command.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KESTRUM_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KESTRUM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRUM_TARGET_TRIPLE}-g++)

# The target's C library and loader live here.
set(KESTRUM_TARGET_SYSROOT /usr/${KESTRUM_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KESTRUM_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs name the loader and libraries by their paths on this machine, so
# qemu needs no -L prefix: that prefix would also stand in for "/" in every
# path the program opens, and hide the real root directory from tests. The
# shared library itself is linked as for any target.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=${KESTRUM_TARGET_SYSROOT}/lib/ld-linux-aarch64.so.1 -Wl,-rpath,${KESTRUM_TARGET_SYSROOT}/lib -Wl,--disable-new-dtags")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR})
