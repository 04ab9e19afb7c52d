# Cross build for IBM Z (s390x) Linux with Debian's g++-s390x-linux-gnu: a
# big-endian target, on which the portable kernel and everything that reads
# bytes as words are tested.  The target's programs, tests included, run on
# this machine under qemu-user (package qemu-user), which takes the target's
# libraries from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A full path, so that the tests can also exec it themselves.
find_program(CONNFILTER_QEMU_S390X qemu-s390x)
if(CONNFILTER_QEMU_S390X)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNFILTER_QEMU_S390X} -L /usr/s390x-linux-gnu)
endif()
