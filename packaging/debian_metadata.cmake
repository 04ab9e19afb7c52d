# What the packages say of themselves, read from debian/, the one place for
# it: the RPM says what the Debian source package says.  Sets
# control_MAINTAINER, control_MAINTAINER_NAME, control_SECTION,
# control_SUMMARY and control_DESCRIPTION from debian/control.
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

