# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# Every file in a package is dated SOURCE_DATE_EPOCH, which Debian's tools
# set from the changelog.  Unset, it is the time of the last commit, or in a
# tree without its git history the date of the newest changelog entry: the
# same sources give the same bytes, wherever and whenever they are packaged.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "")
    # The source directory must be the top of a git work tree, not a copy
    # unpacked somewhere inside another one.
    execute_process(COMMAND git rev-parse --show-prefix
        WORKING_DIRECTORY "${CPACK_CONNFILTER_SOURCE_DIR}"
        RESULT_VARIABLE status OUTPUT_VARIABLE prefix ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND prefix STREQUAL "")
        execute_process(COMMAND git log -1 --format=%ct
            WORKING_DIRECTORY "${CPACK_CONNFILTER_SOURCE_DIR}"
            OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        file(STRINGS "${CPACK_CONNFILTER_SOURCE_DIR}/debian/changelog" trailer
            REGEX "^ -- .*  " LIMIT_COUNT 1)
        string(REGEX REPLACE "^ -- .*  " "" date "${trailer}")
        execute_process(COMMAND date -d "${date}" +%s
            OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    else()
        message(WARNING "no date for the packaged files: neither git nor date(1) gave one")
    endif()
endif()
