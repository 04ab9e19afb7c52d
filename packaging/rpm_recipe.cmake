# The RPM's build recipe, rpm_RECIPE in rpm/ of the build tree, written from
# packaging/connfilter-rpm.in with what debian/ says, and the target
# rpm_sources, which adds the sources rpmbuild builds from: a git archive of
# the last commit, rpm/connfilter-VERSION.tar.gz; and the target rpm, which
# builds the RPMs from them.  Needs control_SUMMARY and control_DESCRIPTION
# (packaging/debian_metadata.cmake).

# The recipe rpmbuild is given keeps RPM's own extension: rpmlint calls a
# source RPM whose recipe has another name an error.
set(rpm_RECIPE ${PROJECT_BINARY_DIR}/rpm/${PROJECT_NAME}.spec)
set(rpm_RELEASE 1)
# RPM's summary begins with a capital, Debian's does not.
string(SUBSTRING "${control_SUMMARY}" 0 1 summary_first)
string(SUBSTRING "${control_SUMMARY}" 1 -1 summary_rest)
string(TOUPPER "${summary_first}" summary_first)
set(rpm_SUMMARY "${summary_first}${summary_rest}")
set(rpm_DESCRIPTION "${control_DESCRIPTION}")

# RPM's %changelog, entry for entry from debian/changelog: "* DAY MON DD
# HH:MM:SS UTC YYYY NAME <ADDRESS> - VERSION-RELEASE", then the items as
# "- " lines.  The time of day is kept, so that the newest entry dates the
# package to the second, as dpkg dates the .deb.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_lines)
set(rpm_CHANGELOG "")
foreach(changelog_line IN LISTS changelog_lines)
    if(changelog_line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
        set(entry_version "${CMAKE_MATCH_1}")
        set(entry_items "")
    elseif(changelog_line MATCHES "^  \\* (.*)$")
        string(APPEND entry_items "- ${CMAKE_MATCH_1}\n")
    elseif(changelog_line MATCHES "^    (.*)$")
        string(APPEND entry_items "  ${CMAKE_MATCH_1}\n")
    elseif(changelog_line MATCHES "^ -- (.+)  (.+)$")
        set(entry_author "${CMAKE_MATCH_1}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            date -u -d "${CMAKE_MATCH_2}" "+%a %b %d %H:%M:%S UTC %Y"
            OUTPUT_VARIABLE entry_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        string(APPEND rpm_CHANGELOG
            "* ${entry_date} ${entry_author} - ${entry_version}-${rpm_RELEASE}\n${entry_items}\n")
    endif()
endforeach()
string(STRIP "${rpm_CHANGELOG}" rpm_CHANGELOG)
configure_file(${CMAKE_CURRENT_LIST_DIR}/connfilter-rpm.in ${rpm_RECIPE} @ONLY)

find_program(GIT git)
set(rpm_tarball ${PROJECT_BINARY_DIR}/rpm/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(rpm_sources
    COMMAND ${GIT} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
        --prefix=${PROJECT_NAME}-${PROJECT_VERSION}/ -o ${rpm_tarball} HEAD
    COMMENT "Writing ${rpm_tarball} from the last commit"
    VERBATIM)

# The source RPM and the binary RPMs, in rpmbuild/ of the build tree, from
# the recipe and its sources.  Debian's rpm database knows none of the
# build dependencies, hence --nodeps.
find_program(RPMBUILD rpmbuild)
add_custom_target(rpm
    COMMAND ${RPMBUILD} -ba --nodeps --define "_topdir ${PROJECT_BINARY_DIR}/rpmbuild"
        --define "_sourcedir ${PROJECT_BINARY_DIR}/rpm" ${rpm_RECIPE}
    COMMENT "Building the RPMs in ${PROJECT_BINARY_DIR}/rpmbuild"
    USES_TERMINAL
    VERBATIM)
add_dependencies(rpm rpm_sources)
