# shellcheck shell=bash disable=SC2154
# Sourced by bench/run and bench/instructions, with root set to the source
# tree: builds the kernels' programs in build/bench-KERNEL and leaves the
# names of those this CPU runs in runnable.

# One build per kernel of this architecture, as the release build lists
# them (kernels.txt, from the table in CMakeLists.txt), each restricted to
# its kernel; those that this CPU refuses to run are left out.
mapfile -t kernels <"$root/build/release/kernels.txt"
runnable=()
for kernel in "${kernels[@]}"; do
    dir=$root/build/bench-$kernel
    cmake --preset release -B "$dir" -DCONNFILTER_KERNEL="$kernel" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir" --target connfilter -j 4 >/dev/null
    if "$dir/connfilter" - - </dev/null >/dev/null 2>&1; then
        runnable+=("$kernel")
    fi
done
