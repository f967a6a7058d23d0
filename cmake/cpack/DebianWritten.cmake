# SPDX-License-Identifier: Apache-2.0
# Run by cpack once it has written the .deb (CPACK_POST_BUILD_SCRIPTS, set
# for the DEB generator alone): the package is written again, from the same
# staged tree and CPack's own control file and checksums, by dpkg-deb,
# Debian's own tool. CPack 3.25 puts two things of the builder's machine
# into the bytes, and has no setting for either: the Installed-Size counts
# the size the file system gives each folder (4 KiB on ext4, less on tmpfs),
# and the outer archive's members take the builder's umask. dpkg-deb writes
# fixed modes and sorts the entries; every time is set to SOURCE_DATE_EPOCH
# here, since dpkg-deb only brings later ones back to it. The Installed-Size
# is counted here from the files, as dpkg-gencontrol counts it but for the
# package's own top folder.

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(tree "${staged}.dpkg-deb")

# The staged folders go back where CPack left them, and the tree goes, on
# every way out. On a failure the package goes too: CPack would deliver
# its own, or a half-written one, all the same.
macro(put_back_staged)
    foreach(name IN LISTS moved)
        file(RENAME "${tree}/${name}" "${staged}/${name}")
    endforeach()
    file(REMOVE_RECURSE "${tree}")
endmacro()
macro(fail why)
    put_back_staged()
    file(REMOVE "${deb}")
    message(FATAL_ERROR " sensor-tilt: ${why}")
endmacro()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    # What CPack staged: the folders at the top (usr); its own files there
    # are the control file, the checksums and the archives it made of them.
    set(moved "")
    file(GLOB tops LIST_DIRECTORIES true RELATIVE "${staged}" "${staged}/*")
    foreach(name IN LISTS tops)
        if(IS_DIRECTORY "${staged}/${name}")
            file(RENAME "${staged}/${name}" "${tree}/${name}")
            list(APPEND moved "${name}")
        endif()
    endforeach()

    # A KiB for each folder and link, and each file's size in KiB, rounded up.
    set(kib 0)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
            math(EXPR kib "${kib} + 1")
        else()
            file(SIZE "${entry}" bytes)
            math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()
    file(READ "${staged}/control" control)
    if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
        fail("CPack's control file has no Installed-Size to count again")
    endif()
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(MAKE_DIRECTORY "${tree}/DEBIAN")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    file(COPY_FILE "${staged}/md5sums" "${tree}/DEBIAN/md5sums")
    file(CHMOD "${tree}/DEBIAN/control" "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE
        GROUP_READ WORLD_READ)

    # Folders take the builder's umask when they are made: with 077 the
    # runtime's folder would be closed to every user but root. Debian's are
    # 0755.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
    foreach(entry IN ITEMS "${tree}" LISTS entries)
        if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
            file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
    execute_process(COMMAND touch --no-dereference --date "@$ENV{SOURCE_DATE_EPOCH}" "${tree}" ${entries}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("could not set the package's times to SOURCE_DATE_EPOCH")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("dpkg-deb could not write the package (status ${status}): ${said}")
    endif()
    put_back_staged()
endforeach()
