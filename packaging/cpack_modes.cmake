# Run by cpack on the staged files before it packs them
# (CPACK_PRE_BUILD_SCRIPTS).  The install rules give the files their modes,
# but a directory made on the way gets the umask's: 755 whatever the umask.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
