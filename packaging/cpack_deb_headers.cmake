# Run by cpack on the packages it has made (CPACK_POST_BUILD_SCRIPTS).
#
# cpack gives each member of the .deb's outer ar archive the owner and the
# mode of its temporary file, that is the user and the umask of the build.
# They are set here as dpkg-deb sets them, owner 0, group 0, mode 100644,
# in place: the archive keeps its layout, only those fields change.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(READ "${package}" magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
        message(FATAL_ERROR "${package} is not an ar archive")
    endif()
    file(SIZE "${package}" package_size)
    set(offset 8)
    while(offset LESS package_size)
        # A member's header: name 16 bytes, date 12, owner 6, group 6,
        # mode 8, size 10, then "`\n"; its data is padded to an even size.
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 58 2 header_end)
        if(NOT header_end STREQUAL "`\n")
            message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
        endif()
        string(SUBSTRING "${header}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        math(EXPR owner_offset "${offset} + 28")
        execute_process(COMMAND printf "%-6s%-6s%-8s" 0 0 100644
            COMMAND dd "of=${package}" bs=1 "seek=${owner_offset}" conv=notrunc status=none
            COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
