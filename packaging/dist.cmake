# The target dist, the upstream tarball of the tree as it is,
# connfilter-VERSION.tar.gz in the build tree (packaging/source_tarball.cmake),
# the RPM's Source0 and the Debian source package's orig tarball; and the
# target rpm, which builds the source RPM and the binary RPM from it with
# rpmbuild -ta, the spec file, packaging/connfilter.spec, inside, into
# rpmbuild/ of the build tree.
set(dist_TARBALL ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DPREFIX=${PROJECT_NAME}-${PROJECT_VERSION} -DOUTPUT=${dist_TARBALL}
        -P ${CMAKE_CURRENT_LIST_DIR}/source_tarball.cmake
    COMMENT "Writing ${dist_TARBALL} from the tree as it is"
    VERBATIM)

# Debian's rpm database knows none of the build dependencies, hence
# --nodeps; an rpm without CMake's macros, as Debian's, loads those of
# packaging/rpm-cmake-macros.
find_program(RPMBUILD rpmbuild)
if(RPMBUILD)
    execute_process(COMMAND ${RPMBUILD} --eval "%{?cmake_build:yes}"
        OUTPUT_VARIABLE rpm_has_cmake_macros OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(rpm_macros "")
    if(NOT rpm_has_cmake_macros STREQUAL "yes")
        set(rpm_macros --load ${CMAKE_CURRENT_LIST_DIR}/rpm-cmake-macros)
    endif()
    add_custom_target(rpm
        COMMAND ${RPMBUILD} -ta --nodeps ${rpm_macros}
            --define "_topdir ${PROJECT_BINARY_DIR}/rpmbuild" ${dist_TARBALL}
        COMMENT "Building the RPMs in ${PROJECT_BINARY_DIR}/rpmbuild"
        USES_TERMINAL
        VERBATIM)
    add_dependencies(rpm dist)
endif()
