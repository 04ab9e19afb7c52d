# The upstream tarball of the tree as it is, as git archive makes it:
#
#   cmake -DSOURCE_DIR=DIR -DPREFIX=connfilter-VERSION -DOUTPUT=FILE.tar.gz \
#       -P packaging/source_tarball.cmake
#
# It holds the files git tracks or would track (edits not yet committed
# too, and new files that .gitignore does not leave out) under PREFIX/, but
# those that .gitattributes marks export-ignore.  When the tree is the last
# commit's, it is git archive's of that commit, byte for byte; otherwise of
# a commit of the tree as it is, made for the tarball alone, whose date is
# the last commit's, so that the same tree gives the same bytes.  Nothing
# in the tree, its index or its branches changes.
foreach(variable SOURCE_DIR PREFIX OUTPUT)
    if(NOT ${variable})
        message(FATAL_ERROR "source_tarball.cmake needs -D${variable}=...")
    endif()
endforeach()
find_program(GIT git)
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-prefix
        RESULT_VARIABLE status OUTPUT_VARIABLE prefix ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT GIT OR NOT status EQUAL 0 OR NOT prefix STREQUAL "")
    message(FATAL_ERROR "${SOURCE_DIR} is not the top of a git work tree: the upstream tarball is "
        "git archive's; from a tarball, rpmbuild -ta builds the RPM without it")
endif()

function(git)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ${ARGN}
        OUTPUT_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(output "${output}" PARENT_SCOPE)
endfunction()

# The tree as it is, through an index of its own.
set(ENV{GIT_INDEX_FILE} ${OUTPUT}.index)
file(REMOVE ${OUTPUT}.index)
git(read-tree HEAD)
git(add --all)
git(write-tree)
set(tree "${output}")
file(REMOVE ${OUTPUT}.index)
unset(ENV{GIT_INDEX_FILE})

git(rev-parse HEAD^{tree})
if(tree STREQUAL output)
    set(revision HEAD)
else()
    git(log -1 --format=%cD HEAD)
    set(ENV{GIT_AUTHOR_DATE} "${output}")
    set(ENV{GIT_COMMITTER_DATE} "${output}")
    set(ENV{GIT_AUTHOR_NAME} connfilter)
    set(ENV{GIT_COMMITTER_NAME} connfilter)
    set(ENV{GIT_AUTHOR_EMAIL} connfilter@connfilter.invalid)
    set(ENV{GIT_COMMITTER_EMAIL} connfilter@connfilter.invalid)
    git(commit-tree ${tree} -p HEAD -m "The tree as it is, not committed")
    set(revision "${output}")
    message(STATUS "${OUTPUT}: the tree as it is, with changes not committed")
endif()
git(archive --format=tar.gz --prefix=${PREFIX}/ -o ${OUTPUT} ${revision})
