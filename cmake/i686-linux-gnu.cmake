# Cross build for 32-bit x86 (i686) Linux with Debian's g++-i686-linux-gnu:
# a target whose size_t and long are 32 bits and whose off_t is too unless
# the build asks for 64 (CMakeLists.txt), on which the portable kernel runs.
set(CMAKE_SYSTEM_PROCESSOR i686)
# QEMU calls its emulator of it qemu-i386.  The sysroot's dynamic loader,
# finding no ld.so.cache in the sysroot, reads this machine's, which names
# /lib32's C library where libc6-i386 is installed: another build than the
# loader's own, with which pthread_create never returns.  LD_LIBRARY_PATH,
# the target's /lib (the sysroot's), comes before the cache.
set(connfilter_qemu_name qemu-i386)
set(connfilter_qemu_options -E LD_LIBRARY_PATH=/lib)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# An x86-64 kernel runs i686 programs itself (IA32 emulation), with its own
# 32-bit calls; the tests that need those run the program through the
# sysroot's loader too (tests/CMakeLists.txt).
set(connfilter_host_kernel_loader /usr/i686-linux-gnu/lib/ld-linux.so.2
    --library-path /usr/i686-linux-gnu/lib)
