# Installation and packages. Included at the end of the top level, once every
# program's target exists. `cmake --install` puts the programs, their manual
# pages and the documents in the usual places; CPack makes three Debian
# packages on Linux (korva, korva-voice, korva-dispatch: one install component
# each) and a zip of the programs on Windows.

# A Debian package's documents (its copyright file included) belong in a
# folder named after the package.
set(CMAKE_INSTALL_DOCDIR "share/doc/korva" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

# The programs of the project; those not built in this tree are left out.
set(KORVA_PROGRAMS korva meldrax korva-voice korva-probe korva-dispatch)
# The package (install component) of each program.
set(korva_component_korva korva)
set(korva_component_meldrax korva)
set(korva_component_korva-probe korva)
set(korva_component_korva-voice korva-voice)
set(korva_component_korva-dispatch korva-dispatch)

if(WIN32)
  # The zip holds the programs, a short text on running them and the licence.
  foreach(program IN LISTS KORVA_PROGRAMS)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
  endforeach()
  install(FILES packaging/README-windows.txt DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  # KORVA and MELDRAX need nothing beyond the C library: the C++ run time goes
  # into the programs (not in the sanitizer and fuzz builds, whose run times
  # want the shared one).
  if(NOT (KORVA_SANITIZE OR KORVA_TSAN OR KORVA_FUZZ))
    foreach(program korva meldrax korva-probe)
      if(TARGET ${program})
        target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
      endif()
    endforeach()
  endif()

  # Manual pages are installed compressed, as distributions keep them.
  find_program(KORVA_GZIP gzip)
  set(korva_man_pages)
  foreach(program IN LISTS KORVA_PROGRAMS)
    if(TARGET ${program})
      set(component ${korva_component_${program}})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
      set(page ${CMAKE_SOURCE_DIR}/man/${program}.1)
      if(NOT EXISTS ${page})
        continue()
      endif()
      if(KORVA_GZIP)
        set(packed ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
        add_custom_command(OUTPUT ${packed}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                           COMMAND ${KORVA_GZIP} -9nc ${page} > ${packed}
                           DEPENDS ${page} VERBATIM)
        list(APPEND korva_man_pages ${packed})
        install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
      else()
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
      endif()
    endif()
  endforeach()
  if(korva_man_pages)
    add_custom_target(man_pages ALL DEPENDS ${korva_man_pages})
  endif()
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT korva)
  # The licence in the form a Debian package carries it, in each package.
  configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT korva)
  foreach(component korva-voice korva-dispatch)
    if(TARGET ${component})
      install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component}
              COMPONENT ${component})
    endif()
  endforeach()
  if(TARGET korva-dispatch)
    # The service: its unit where the system's units are, its configuration
    # (the documented example) as a configuration file of the package, the
    # udev rules as an example. The unit runs /usr/bin/korva-dispatch: a plain
    # `cmake --install` (to /usr/local) leaves it and its configuration out;
    # the package (an install of the component) has them.
    install(FILES packaging/korva-dispatch.service DESTINATION /lib/systemd/system
            COMPONENT korva-dispatch EXCLUDE_FROM_ALL)
    install(FILES packaging/korva-dispatch.toml DESTINATION /etc/korva-dispatch
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            COMPONENT korva-dispatch EXCLUDE_FROM_ALL)
    install(FILES packaging/90-korva-modem.rules
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korva-dispatch/examples
            COMPONENT korva-dispatch)
  endif()
endif()

set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KORVA developers")
set(CPACK_PACKAGE_CONTACT "The KORVA developers")
string(CONCAT korva_base_description
    "KORVA makes or takes one telephone call per run through a voice modem on a\n"
    "serial port, for a controlling application that talks to it through files:\n"
    "it dials, plays a recorded voice message, reads the far end's telephone\n"
    "keypad, checks a security code and leaves a result marker; or it answers a\n"
    "call and records the caller. MELDRAX converts spoken prompt files from\n"
    "G.711 mu-law to 8-bit linear samples.")
if(TARGET korva-probe)
  string(APPEND korva_base_description
         "\nkorva-probe checks whether a modem can run KORVA and how to set it up.")
endif()
string(CONCAT korva_voice_description
    "korva-voice makes voice messages and prompts from audio or text and turns\n"
    "recordings into WAV files.")
string(CONCAT korva_dispatch_description
    "korva-dispatch runs KORVA calls on behalf of other programs: an alert calls\n"
    "a list of numbers over several modems until someone acknowledges, through\n"
    "its command line or HTTP (an Alertmanager receiver among them). It comes\n"
    "with a systemd unit and an example of udev rules for the modems.")
set(korva_description "${korva_base_description}")
foreach(part voice dispatch)
  if(TARGET korva-${part})
    string(APPEND korva_description "\n${korva_${part}_description}")
  endif()
endforeach()
if(WIN32)
  # On Linux each Debian package has its own summary line, in its description
  # below; CPack would put a common one in front of each.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call program for voice modems, with its prompt converter")
endif()
set(CPACK_PACKAGE_DESCRIPTION "${korva_description}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)  # a package per component
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comms)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The dependencies come from the libraries the programs are linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_KORVA_PACKAGE_NAME korva)
  set(CPACK_DEBIAN_KORVA_DESCRIPTION
      "call program for voice modems, with its prompt converter\n${korva_base_description}")
  set(CPACK_COMPONENTS_ALL korva)
  if(TARGET korva-voice)
    list(APPEND CPACK_COMPONENTS_ALL korva-voice)
    set(CPACK_DEBIAN_KORVA-VOICE_PACKAGE_NAME korva-voice)
    set(CPACK_DEBIAN_KORVA-VOICE_PACKAGE_SECTION sound)
    # The speech library is opened at run time, when a text is spoken, so the
    # libraries the program is linked with do not name it.
    set(CPACK_DEBIAN_KORVA-VOICE_PACKAGE_DEPENDS "libespeak-ng1, espeak-ng-data")
    set(CPACK_DEBIAN_KORVA-VOICE_DESCRIPTION
        "voice messages and prompts for KORVA\n${korva_voice_description}")
  endif()
  if(TARGET korva-dispatch)
    list(APPEND CPACK_COMPONENTS_ALL korva-dispatch)
    set(CPACK_DEBIAN_KORVA-DISPATCH_PACKAGE_NAME korva-dispatch)
    # It runs KORVA for every call, and korva-voice for the alerts given as text.
    set(CPACK_DEBIAN_KORVA-DISPATCH_PACKAGE_DEPENDS "korva (= ${PROJECT_VERSION}), adduser")
    set(CPACK_DEBIAN_KORVA-DISPATCH_PACKAGE_RECOMMENDS "korva-voice (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_KORVA-DISPATCH_DESCRIPTION
        "alert calls over voice modems with KORVA\n${korva_dispatch_description}")
    configure_file(packaging/korva-dispatch.postinst ${CMAKE_BINARY_DIR}/korva-dispatch/postinst
                   COPYONLY)
    # dpkg keeps an edited configuration on upgrades.
    file(WRITE ${CMAKE_BINARY_DIR}/korva-dispatch/conffiles
         "/etc/korva-dispatch/korva-dispatch.toml\n")
    set(CPACK_DEBIAN_KORVA-DISPATCH_PACKAGE_CONTROL_EXTRA
        "${CMAKE_BINARY_DIR}/korva-dispatch/postinst;${CMAKE_BINARY_DIR}/korva-dispatch/conffiles")
  endif()
endif()

include(CPack)
