# Install rules: "cmake --install build --prefix <dir>" gives a system that
# runs from any folder. Everything the system runs goes below
# <prefix>/lib/kavelin in the build folder's own layout (programs and shared
# libraries together, the player's "Plugins", the organizer's folder with its
# "plugins", languages, help and settings), each binary with a RUNPATH
# relative to its own place ($ORIGIN), so no library path is needed. The
# programs a user starts get links in <prefix>/bin; the module type, the
# desktop entries and the file managers' items go below <prefix>/share; the
# example modules' packages to <prefix>/share/kavelin/modules. Tests, benchmarks and the tools that make
# the example content are not installed.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(KAV_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kavelin)

# Every target defined in dir and the folders below it.
function(_kav_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    _kav_targets_below(${folder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# "$ORIGIN" followed by one "/.." for each level of a folder below the top.
function(_kav_origin_to_top folder out)
  set(path "$ORIGIN")
  if(folder)
    string(REPLACE "/" ";" levels "${folder}")
    foreach(level IN LISTS levels)
      string(APPEND path "/..")
    endforeach()
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(kav_install_rules)
  _kav_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(source ${target} SOURCE_DIR)
    file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
    get_target_property(tool ${target} KAV_BUILD_TOOL)
    if(source MATCHES "(^|/)(tests|bench)(/|$)" OR source MATCHES "^content(/|$)" OR tool)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    else()
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    if(NOT output)
      set(output ${CMAKE_BINARY_DIR})
    endif()
    file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${output})
    _kav_origin_to_top("${folder}" top)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${top}")
    install(TARGETS ${target}
      RUNTIME DESTINATION ${KAV_INSTALL_DIR}/${folder}
      LIBRARY DESTINATION ${KAV_INSTALL_DIR}/${folder})
  endforeach()

  # The organizer's copy of the storage plug-in, one folder deeper than the
  # player's: its RUNPATH names both places.
  set_property(TARGET depot APPEND PROPERTY INSTALL_RPATH "$ORIGIN/../..")
  install(TARGETS depot LIBRARY DESTINATION ${KAV_INSTALL_DIR}/organizer/plugins)

  # The organizer's languages, help pages and settings, as the build folder
  # holds them.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/organizer/lang ${CMAKE_BINARY_DIR}/organizer/KavOrgHelp
    DESTINATION ${KAV_INSTALL_DIR}/organizer)
  install(FILES ${PROJECT_SOURCE_DIR}/organizer/Settings.ini DESTINATION ${KAV_INSTALL_DIR}/organizer)

  # The player's settings beside it: the window the example modules are made for.
  install(FILES ${PROJECT_SOURCE_DIR}/example/kavPlayer.ini DESTINATION ${KAV_INSTALL_DIR})

  # The example modules' packages.
  install(FILES ${CMAKE_BINARY_DIR}/content/light-and-lenses.kav ${CMAKE_BINARY_DIR}/content/anna-room.kav
    ${CMAKE_BINARY_DIR}/content/ui-default.kav DESTINATION ${CMAKE_INSTALL_DATADIR}/kavelin/modules)

  # Links in <prefix>/bin to the programs a user starts, and desktop entries
  # naming them through the prefix chosen at install time. Both are made in a
  # folder of their own for this install and installed from there with
  # file(INSTALL), as install(FILES) does, so that install_manifest.txt (and a
  # package made by CPack) holds them beside every other file.
  set(link_commands)
  set(link_names)
  foreach(target KavPlayer KavOrganizer KavOrgStub shellverbs kav_player_cmd kavdepot)
    get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT output)
      set(output ${CMAKE_BINARY_DIR})
    endif()
    file(RELATIVE_PATH folder ${CMAKE_BINARY_DIR} ${output})
    if(folder)
      string(APPEND folder "/")
    endif()
    string(APPEND link_commands "
      file(CREATE_LINK \"../${KAV_INSTALL_DIR}/${folder}$<TARGET_FILE_NAME:${target}>\"
        \"\${stage}/bin/$<TARGET_FILE_NAME:${target}>\" SYMBOLIC)")
    list(APPEND link_names "\${stage}/bin/$<TARGET_FILE_NAME:${target}>")
  endforeach()
  string(REPLACE ";" " " link_names "${link_names}")

  # A manual page for each program in <prefix>/bin, made from its --help, and
  # the package's copyright and change log, compressed as Debian keeps them.
  set(pages
    "KavPlayer|kavplayer|plays a learning module"
    "KavOrganizer|KavOrganizer|lists, imports, deletes and describes the modules of the local storage"
    "KavOrgStub|KavOrgStub|puts a module package into the local storage and plays it"
    "shellverbs|shellverbs|the file managers' items that play modules and put them into the local storage"
    "kav_player_cmd|kav-player-cmd|sends a command to the running player"
    "kavdepot|kavdepot|imports module packages into a repository")
  set(commands)
  foreach(page IN LISTS pages)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 1 command)
    list(APPEND commands ${command})
  endforeach()
  string(REPLACE ";" "," commands "${commands}")
  set(manual_pages)
  foreach(page IN LISTS pages)
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 target)
    list(GET page 1 command)
    list(GET page 2 summary)
    set(output ${CMAKE_BINARY_DIR}/man/${command}.1.gz)
    # The program runs at build time, with no display: a sanitizer build's
    # leak check is no matter for its usage text.
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0
        ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${command} -DSUMMARY=${summary}
        -DVERSION=${PROJECT_VERSION} -DSEE_ALSO=${commands} -DOUTPUT=${output}
        -P ${PROJECT_SOURCE_DIR}/cmake/manual-page.cmake
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/manual-page.cmake
      COMMENT "Writing the manual page of ${command}"
      VERBATIM)
    list(APPEND manual_pages ${output})
  endforeach()
  set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
    VERBATIM)
  add_custom_target(kav_manual_pages ALL DEPENDS ${manual_pages} ${changelog})
  install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavelin)

  # The module type, the association that opens module files with
  # KavOrgStub, the organizer's menu entry and the file managers' items, in the
  # data folder's system places (applications, mime/packages, kio/servicemenus,
  # file-manager/actions), written by the programs' own code for the links in
  # <prefix>/bin.
  install(CODE "
    string(RANDOM LENGTH 12 suffix)
    set(stage \"\${CMAKE_CURRENT_BINARY_DIR}/kavelin-install-\${suffix}\")
    if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY \"\$ENV{TMPDIR}\")
      set(stage \"\$ENV{TMPDIR}/kavelin-install-\${suffix}\")
    elseif(IS_DIRECTORY /tmp)
      set(stage \"/tmp/kavelin-install-\${suffix}\")
    endif()
    file(MAKE_DIRECTORY \"\${stage}/bin\")
    ${link_commands}
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" TYPE FILE FILES ${link_names})
    execute_process(COMMAND \"$<TARGET_FILE:kav_desktop_entries>\" \"\${stage}/share\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" RESULT_VARIABLE written)
    if(NOT written EQUAL 0)
      message(FATAL_ERROR \"the desktop files could not be made for \${CMAKE_INSTALL_PREFIX}\")
    endif()
    foreach(file mime/packages/kavelin-kav-module.xml applications/kavelin-kavorgstub.desktop
        applications/kavelin-organizer.desktop kio/servicemenus/kavelin-shellverbs.desktop
        file-manager/actions/kavelin-shellverbs-play.desktop file-manager/actions/kavelin-shellverbs-push.desktop)
      get_filename_component(folder \"\${file}\" DIRECTORY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/\${folder}\" TYPE FILE
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${stage}/share/\${file}\")
    endforeach()
    file(REMOVE_RECURSE \"\${stage}\")")
endfunction()
