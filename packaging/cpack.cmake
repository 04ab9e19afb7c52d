# The .deb that cpack makes from the install rules (cpack -G DEB).  Its
# maintainer, section and description are those of debian/control.  The RPM
# is made from its build recipe (packaging/rpm_recipe.cmake).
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

include(CPack)
