# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.  The
# target's programs, tests included, run on this machine under qemu-user
# (package qemu-user), which takes the target's libraries from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A full path, so that the tests can also exec it themselves.
find_program(CONNFILTER_QEMU_AARCH64 qemu-aarch64)
if(CONNFILTER_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNFILTER_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
