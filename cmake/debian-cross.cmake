# Cross build for Linux with Debian's g++-<processor>-linux-gnu, included by
# the toolchain file of each target after it sets CMAKE_SYSTEM_PROCESSOR.
# The target's programs, tests included, run on this machine under qemu-user
# (package qemu-user), which takes the target's libraries from the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(connfilter_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${connfilter_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${connfilter_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${connfilter_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A full path, so that the tests can also exec it themselves.  The
# emulator is named after the processor unless the toolchain file names it
# (connfilter_qemu_name: QEMU's i686 is qemu-i386), which may also give it
# options (connfilter_qemu_options).
if(NOT connfilter_qemu_name)
    set(connfilter_qemu_name qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
find_program(CONNFILTER_QEMU ${connfilter_qemu_name})
if(CONNFILTER_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CONNFILTER_QEMU} -L /usr/${connfilter_triplet}
        ${connfilter_qemu_options})
endif()
