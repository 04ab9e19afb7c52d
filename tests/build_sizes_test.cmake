# The checks of the build's sizes (cmake/build_sizes.cmake) on values in and
# out of range, each in a cmake of its own, as a configure would run it: a
# value out of range stops it with its reason, one in range passes.
#
#   cmake -P tests/build_sizes_test.cmake
#
# Run with -DCHECK=FUNCTION -DVALUE=VALUE, it calls the one check instead.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/build_sizes.cmake)

if(DEFINED CHECK)
    if(CHECK STREQUAL "part_bytes")
        connfilter_check_part_bytes("${VALUE}")
    else()
        connfilter_check_window_chunks(CONNFILTER_WINDOW_CHUNKS "${VALUE}")
    endif()
    return()
endif()

# CHECK, VALUE, and the message that stops the configure, or "passes".
set(range_part "not from 1 to ${connfilter_part_bytes_max}: a part is at least a byte")
set(range_window "not from 1 to ${connfilter_window_chunks_max}: a window is at least one chunk")
set(not_a_number "not a whole number in decimal")
set(cases
    part_bytes 1 passes
    part_bytes 2097152 passes
    # The most that src/jobs/jobs.h lets a part be, and a byte more.
    part_bytes 2329870 passes
    part_bytes 2329871 "CONNFILTER_PART_BYTES is 2329871: ${range_part}"
    part_bytes 0 "CONNFILTER_PART_BYTES is 0: ${range_part}"
    part_bytes 18446744073709551616 "CONNFILTER_PART_BYTES is 18446744073709551616: ${range_part}"
    part_bytes -1 "CONNFILTER_PART_BYTES is '-1': ${not_a_number}"
    part_bytes 010 "CONNFILTER_PART_BYTES is '010': ${not_a_number}"
    part_bytes 2M "CONNFILTER_PART_BYTES is '2M': ${not_a_number}"
    part_bytes "" "CONNFILTER_PART_BYTES is '': ${not_a_number}"
    window_chunks 1 passes
    window_chunks 256 passes
    window_chunks 2048 passes
    window_chunks 0 "CONNFILTER_WINDOW_CHUNKS is 0: ${range_window}"
    window_chunks 2049 "CONNFILTER_WINDOW_CHUNKS is 2049: ${range_window}"
    window_chunks 0x10 "CONNFILTER_WINDOW_CHUNKS is '0x10': ${not_a_number}")

set(failed 0)
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(k RANGE 0 ${last} 3)
    math(EXPR v "${k} + 1")
    math(EXPR m "${k} + 2")
    list(GET cases ${k} check)
    list(GET cases ${v} value)
    list(GET cases ${m} message)
    execute_process(COMMAND ${CMAKE_COMMAND} -DCHECK=${check} -DVALUE=${value}
        -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
    # The message as CMake prints it, its lines joined.
    string(REGEX REPLACE "\n *" " " err "${err}")
    if(message STREQUAL "passes")
        set(ok FALSE)
        if(status EQUAL 0 AND err STREQUAL "")
            set(ok TRUE)
        endif()
    else()
        string(FIND "${err}" "${message}" found)
        set(ok FALSE)
        if(NOT status EQUAL 0 AND NOT found EQUAL -1)
            set(ok TRUE)
        endif()
    endif()
    if(ok)
        message(STATUS "ok - ${check} '${value}'")
    else()
        message(STATUS "not ok - ${check} '${value}': exit ${status}, ${err}")
        math(EXPR failed "${failed} + 1")
    endif()
endforeach()
if(failed GREATER 0)
    message(FATAL_ERROR "build sizes: ${failed} failed")
endif()
