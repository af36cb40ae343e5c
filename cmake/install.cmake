# What an installed Tornavex consists of, for `cmake --install` and scripts/package: the program
# folder under lib/tornavex (read-only when installed: settings then go to the user's
# $XDG_CONFIG_HOME/tornavex), tvx and tornavex on PATH, and the files the desktop, man, bash,
# polkit and systemd look for. Everything is in the component "tornavex".
set(tvx_program_dir lib/tornavex)
# Every installed folder and file gets its mode from here, never from the installer's umask or
# the checkout's modes: nothing installed is writable by group or others.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(tvx_program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(tvx_component COMPONENT tornavex)
set(tvx_staged ${CMAKE_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${tvx_staged}/bin)

install(TARGETS tvx RUNTIME DESTINATION ${tvx_program_dir} ${tvx_component})
if(TARGET tornavex)
  install(TARGETS tornavex RUNTIME DESTINATION ${tvx_program_dir} ${tvx_component})
endif()

# The build's program folder also collects what runs write (Lang.ini, UserSettings.ini, a
# changed Process.dat): only the made files come from there, the rest from the sources.
get_directory_property(tvx_encrypted_files DIRECTORY resources DEFINITION tvx_data_files)
install(FILES ${tvx_encrypted_files} ${TVX_BIN_DIR}/wipob.bin
        DESTINATION ${tvx_program_dir} ${tvx_component})
install(FILES resources/lang/CHINESE_SIMPLIFIED.ini resources/lang/ENGLISH.ini
        DESTINATION ${tvx_program_dir}/Lang ${tvx_component})
install(DIRECTORY resources/program/ DESTINATION ${tvx_program_dir} ${tvx_component}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN "*.exe" PERMISSIONS ${tvx_program_permissions})
install(FILES resources/desktop/Help.html resources/desktop/Help_zh_CN.html
        DESTINATION ${tvx_program_dir} ${tvx_component})
file(GLOB tvx_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/desktop/tornavex*.png
     ${CMAKE_SOURCE_DIR}/resources/desktop/tornavex.svg)
install(FILES ${tvx_icons} DESTINATION ${tvx_program_dir}/icons ${tvx_component})

# The desktop's view: the menu entry and the theme icons (one size folder per picture).
install(FILES resources/desktop/tornavex.desktop DESTINATION share/applications ${tvx_component})
foreach(icon ${tvx_icons})
  get_filename_component(name ${icon} NAME)
  if(name MATCHES "^tornavex-([0-9]+)\\.png$")
    set(size ${CMAKE_MATCH_1})
    install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME tornavex.png ${tvx_component})
  elseif(name STREQUAL "tornavex.svg")
    install(FILES ${icon} DESTINATION share/icons/hicolor/scalable/apps ${tvx_component})
  endif()
endforeach()

# tvx and tornavex on PATH: links into the program folder, so that each finds its data beside
# its real file.
foreach(program tvx tornavex)
  if(program STREQUAL "tvx" OR TARGET ${program})
    file(CREATE_LINK ../lib/tornavex/${program} ${tvx_staged}/bin/${program} SYMBOLIC)
    install(FILES ${tvx_staged}/bin/${program} DESTINATION bin ${tvx_component})
  endif()
endforeach()

install(FILES docs/man/tvx.1 docs/man/tornavex.1 DESTINATION share/man/man1 ${tvx_component})
install(FILES resources/completion/tvx DESTINATION share/bash-completion/completions
        ${tvx_component})

# The polkit action and the service name the installed tvx, so they are written when installing,
# under the prefix of that install (`cmake --install --prefix` may differ from the configured one).
install(CODE "
  set(TVX_INSTALL_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${tvx_program_dir}\")
  configure_file(${CMAKE_SOURCE_DIR}/resources/polkit/org.tornavex.usb-policy.policy.in
                 ${tvx_staged}/org.tornavex.usb-policy.policy @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/systemd/tornavex-station.service.in
                 ${tvx_staged}/tornavex-station.service @ONLY)"
        ${tvx_component})
install(FILES ${tvx_staged}/org.tornavex.usb-policy.policy DESTINATION share/polkit-1/actions
        ${tvx_component})
install(FILES ${tvx_staged}/tornavex-station.service DESTINATION lib/systemd/system
        ${tvx_component})
install(FILES resources/systemd/tornavex-station.default DESTINATION /etc/default
        RENAME tornavex-station ${tvx_component})

# The package built from this build and run from a throw-away root; the completion and the man
# pages checked against the built tvx.
if(BUILD_TESTING)
  add_test(NAME package.install_and_run
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.install_and_run PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  add_test(NAME package.completion
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/completion_test.sh ${TVX_BIN_DIR}/tvx)
  set_tests_properties(package.completion PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
  add_test(NAME package.man_pages
           COMMAND ${CMAKE_SOURCE_DIR}/tests/package/man_test.sh ${TVX_BIN_DIR}/tvx)
  set_tests_properties(package.man_pages PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)
endif()
