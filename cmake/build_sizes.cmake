# The sizes a build may set, checked when it is configured: a value out of
# range stops the configure with its reason, before anything is compiled.
# The sources check the same bounds again (static_assert: src/sizes.h,
# src/jobs/jobs.h, src/walk/piece_reader.h).  tests/build_sizes_test.cmake runs these
# functions on values in and out of range.

# Stops the configure unless `value`, the value of `name`, is a whole number
# from `min` to `max`, written as C++ reads it in decimal (no sign, no
# leading zero, which would make it octal); the words after `max` say what
# the bounds are.
function(connfilter_check_size name value min max)
    string(JOIN "" why ${ARGN})
    if(NOT value MATCHES "^(0|[1-9][0-9]*)$")
        message(FATAL_ERROR "${name} is '${value}': not a whole number in decimal, "
            "from ${min} to ${max}: ${why}")
    endif()
    string(LENGTH "${value}" digits)
    if(digits GREATER 18 OR value LESS min OR value GREATER max)
        message(FATAL_ERROR "${name} is ${value}: not from ${min} to ${max}: ${why}")
    endif()
endfunction()

# The bytes of a part of a file on several threads (-j, src/jobs/jobs.h).  At
# least one: the file's bytes are divided by it.  At most as much as keeps
# the rows that a job holds until the part's turn, job_rows_bytes
# (src/jobs/jobs.h), within job_rows_max_bytes, so that a thread holds at most
# about 5 MiB: the shortest record, "CONN\n", gives a row of 9 bytes from 5
# (densest_row, src/sizes.h), and the part's last line, which may reach
# past its end, a row of up to row_max_bytes.  The build hands the bound to
# the sources as CONNFILTER_PART_BYTES_MAX, and src/jobs/jobs.h asserts that it
# is the longest part whose rows fit.
set(connfilter_job_rows_max_bytes 4194304) # src/jobs/jobs.h
set(connfilter_row_max_bytes 532)          # src/sizes.h
math(EXPR connfilter_part_bytes_max
    "(${connfilter_job_rows_max_bytes} - ${connfilter_row_max_bytes}) / 9 * 5")
function(connfilter_check_part_bytes value)
    connfilter_check_size(CONNFILTER_PART_BYTES "${value}" 1 ${connfilter_part_bytes_max}
        "a part is at least a byte, and its rows, 9 bytes for every 5 at most, and the "
        "row of its last line fit in the ${connfilter_job_rows_max_bytes} bytes a job may hold "
        "for them")
endfunction()

# The bytes `value` as the manual page says them (CONNFILTER_PART_SIZE_TEXT,
# CMakeLists.txt), and its test the README: "2 MiB", "512 KiB", else in
# bytes.
function(connfilter_size_text out value)
    math(EXPR mib_rest "${value} % 1048576")
    math(EXPR kib_rest "${value} % 1024")
    if(value EQUAL 1)
        set(text "1 byte")
    elseif(mib_rest EQUAL 0)
        math(EXPR mib "${value} / 1048576")
        set(text "${mib} MiB")
    elseif(kib_rest EQUAL 0)
        math(EXPR kib "${value} / 1024")
        set(text "${kib} KiB")
    else()
        set(text "${value} bytes")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The chunks of 64 bytes in a window of the reader's walk
# (src/walk/piece_reader.h), `name` being CONNFILTER_WINDOW_CHUNKS or one of
# CONNFILTER_TEST_WINDOW_CHUNKS.  At least one; at most the chunks of one
# read block (read_block_max_bytes, 128 KiB): the reader holds two words a
# chunk of a window, and a longer window would only make it larger.
set(connfilter_window_chunks_max 2048) # read_block_max_bytes / chunk_bytes
function(connfilter_check_window_chunks name value)
    connfilter_check_size(${name} "${value}" 1 ${connfilter_window_chunks_max}
        "a window is at least one chunk, and at most the chunks of one read block "
        "(128 KiB), past which it only makes the reader larger")
endfunction()
