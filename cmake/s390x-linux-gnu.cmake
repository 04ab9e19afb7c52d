# Cross build for IBM Z (s390x) Linux with Debian's g++-s390x-linux-gnu: a
# big-endian target, on which the portable kernel and everything that reads
# bytes as words are tested.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
