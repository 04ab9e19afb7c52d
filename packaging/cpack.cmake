# The packages cpack makes from the install rules: a .deb (cpack -G DEB) and
# an RPM (cpack -G RPM).  debian/ describes them, as it does the Debian
# source package: the maintainer, the section and the description come from
# debian/control, the changelog from debian/changelog, so that every package
# says the same.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/debian/control ${PROJECT_SOURCE_DIR}/debian/changelog)

file(READ ${PROJECT_SOURCE_DIR}/debian/control control)
foreach(control_field Maintainer Section)
    if(NOT control MATCHES "\n${control_field}: ([^\n]+)")
        message(FATAL_ERROR "debian/control has no ${control_field} field")
    endif()
    string(TOUPPER ${control_field} control_field)
    set(control_${control_field} "${CMAKE_MATCH_1}")
endforeach()
# The description: its first line, then the extended text, each line of
# which begins with a blank; " ." is an empty line.
if(NOT control MATCHES "\nDescription: ([^\n]+)((\n [^\n]*)+)")
    message(FATAL_ERROR "debian/control has no extended Description")
endif()
set(control_SUMMARY "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n \\.(\n|$)" "\n\\1" control_DESCRIPTION "${CMAKE_MATCH_2}")
string(REPLACE "\n " "\n" control_DESCRIPTION "${control_DESCRIPTION}")
string(STRIP "${control_DESCRIPTION}" control_DESCRIPTION)
string(REGEX REPLACE " *<.*$" "" control_MAINTAINER_NAME "${control_MAINTAINER}")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${control_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${control_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${control_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${control_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Read by cpack itself, so that the same sources give the same bytes: the
# date of the packaged files, the modes of their directories, the headers
# of the .deb's outer archive.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_date.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_deb_headers.cmake)
set(CPACK_CONNFILTER_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "${control_SECTION}")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
endif()

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
# Its files at /usr, as the .deb's, not wherever rpm -i --prefix says.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# RPM's summary begins with a capital, Debian's does not.
string(SUBSTRING "${control_SUMMARY}" 0 1 summary_first)
string(SUBSTRING "${control_SUMMARY}" 1 -1 summary_rest)
string(TOUPPER "${summary_first}" summary_first)
set(CPACK_RPM_PACKAGE_SUMMARY "${summary_first}${summary_rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${control_DESCRIPTION}")
# The manual's directories belong to the system, not to this package.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_RPM_USER_FILELIST "%license ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/copyright")
# The packager is the maintainer; the files are those of the .deb, without
# the /usr/lib/.build-id links that rpmbuild would add.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${control_MAINTAINER}\n%define _build_id_links none")

# RPM's %changelog, entry for entry from debian/changelog: "* DAY MON DD
# YYYY NAME <ADDRESS> - VERSION-RELEASE", then the items as "- " lines.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_lines)
set(rpm_changelog "")
foreach(changelog_line IN LISTS changelog_lines)
    if(changelog_line MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
        set(entry_version "${CMAKE_MATCH_1}")
        set(entry_items "")
    elseif(changelog_line MATCHES "^  \\* (.*)$")
        string(APPEND entry_items "- ${CMAKE_MATCH_1}\n")
    elseif(changelog_line MATCHES "^    (.*)$")
        string(APPEND entry_items "  ${CMAKE_MATCH_1}\n")
    elseif(changelog_line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
        string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} "
            "${CMAKE_MATCH_5} ${CMAKE_MATCH_1} - ${entry_version}-${CPACK_RPM_PACKAGE_RELEASE}\n"
            "${entry_items}\n")
    endif()
endforeach()
string(STRIP "${rpm_changelog}" rpm_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}\n")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

include(CPack)
