# The part size (CONNFILTER_PART_BYTES) as the texts say it: the README
# names the default of CMakeLists.txt, and a build for another size says
# that size in its manual page and, with -DBUILD=ON, which builds its
# program, in --help; neither then names the default.
#
#   cmake -DSOURCE_DIR=DIR -DWORK_DIR=DIR [-DBUILD=ON] [-DGENERATOR=G]
#         [-DCXX_COMPILER=PATH] -P tests/part_size_test.cmake
#
# WORK_DIR is emptied and holds the other build's tree.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/build_sizes.cmake)

set(failed 0)
# Reports the check `what`, passed when `passed` is TRUE.
function(expect passed what)
    if(passed)
        message(STATUS "ok - ${what}")
    else()
        message(STATUS "not ok - ${what}")
        math(EXPR count "${failed} + 1")
        set(failed ${count} PARENT_SCOPE)
    endif()
endfunction()

file(READ ${SOURCE_DIR}/CMakeLists.txt lists)
string(REGEX MATCH "set\\(CONNFILTER_PART_BYTES ([0-9]+) CACHE" found "${lists}")
set(default_bytes ${CMAKE_MATCH_1})
if(default_bytes STREQUAL "")
    message(FATAL_ERROR "no default of CONNFILTER_PART_BYTES in ${SOURCE_DIR}/CMakeLists.txt")
endif()
connfilter_size_text(default_text ${default_bytes})

# Each "part(s) of SIZE" of the README, its lines joined, is the default.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
string(REGEX MATCHALL "parts? of [0-9]+ (MiB|KiB|bytes?)" sizes "${readme}")
set(ok FALSE)
if(sizes)
    set(ok TRUE)
endif()
foreach(size IN LISTS sizes)
    string(REGEX REPLACE "^parts? of " "" size "${size}")
    if(NOT size STREQUAL default_text)
        set(ok FALSE)
    endif()
endforeach()
expect(${ok} "README.md says parts of ${default_text}, the default of CMakeLists.txt: '${sizes}'")

# Another size: half a MiB for a default of 1 MiB, else 1 MiB.
set(other_bytes 1048576)
if(default_bytes EQUAL other_bytes)
    set(other_bytes 524288)
endif()
connfilter_size_text(other_text ${other_bytes})

file(REMOVE_RECURSE ${WORK_DIR})
set(generator_options "")
if(GENERATOR)
    set(generator_options -G ${GENERATOR})
endif()
if(CXX_COMPILER)
    list(APPEND generator_options -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} ${generator_options}
    -DCONNFILTER_PART_BYTES=${other_bytes} -DBUILD_TESTING=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with CONNFILTER_PART_BYTES=${other_bytes}: ${log}")
endif()

file(READ ${WORK_DIR}/connfilter.1 page)
string(REGEX REPLACE "[ \n]+" " " page "${page}")
string(FIND "${page}" "one part of ${other_text} " said)
string(FIND "${page}" "${default_text}" default_said)
set(ok FALSE)
if(NOT said EQUAL -1 AND default_said EQUAL -1)
    set(ok TRUE)
endif()
expect(${ok} "the manual page of a build for ${other_bytes} bytes says ${other_text}, not ${default_text}")

if(BUILD)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target connfilter --parallel 2
        RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "building with CONNFILTER_PART_BYTES=${other_bytes}: ${log}")
    endif()
    execute_process(COMMAND ${WORK_DIR}/connfilter --help RESULT_VARIABLE status
        OUTPUT_VARIABLE help)
    string(REGEX REPLACE "[ \n]+" " " help "${help}")
    string(FIND "${help}" "one part of ${other_bytes} bytes " said)
    string(FIND "${help}" "${default_bytes}" default_said)
    set(ok FALSE)
    if(status EQUAL 0 AND NOT said EQUAL -1 AND default_said EQUAL -1)
        set(ok TRUE)
    endif()
    expect(${ok} "--help of a build for ${other_bytes} bytes says so, not ${default_bytes}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failed GREATER 0)
    message(FATAL_ERROR "part size texts: ${failed} failed")
endif()
