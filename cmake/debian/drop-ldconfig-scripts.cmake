# Run by CPack once it has made the package (CPACK_POST_BUILD_SCRIPTS). CPack
# gives any package with shared libraries below /usr/lib maintainer scripts
# that run ldconfig; the package's libraries are private to its programs,
# which find them by their run paths, so the scripts do nothing of use, and a
# postrm keeps the package known to dpkg after apt remove, until a purge. The
# package is made again without them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
  endif()
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      # Compared without comments and blanks: set -e, and ldconfig on configure (or remove).
      string(REGEX REPLACE "#[^\n]*\n" "" code "${text}")
      string(REGEX REPLACE "[ \t\n]" "" code "${code}")
      if(NOT code MATCHES "^set-eif\\[\"\\$1\"=\"(configure|remove)\"\\];thenldconfigfi$")
        message(FATAL_ERROR "the ${script} CPack made does more than run ldconfig:\n${text}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${package}" RESULT_VARIABLE status OUTPUT_QUIET)
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot make ${package} again")
  endif()
endforeach()
