# Installation and packages. Included at the end of the top level, once every
# program's target exists. `cmake --install` puts the programs, their manual
# pages and the documents in the usual places; CPack makes a Debian package on
# Linux and a zip of the programs on Windows.

# The Debian package's documents (its copyright file included) belong in a
# folder named after the package.
set(CMAKE_INSTALL_DOCDIR "share/doc/korva" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

# The programs of the project; those not built in this tree are left out.
set(KORVA_PROGRAMS korva meldrax korva-voice korva-probe korva-dispatch)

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
    foreach(program korva meldrax)
      target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
    endforeach()
  endif()

  # Manual pages are installed compressed, as distributions keep them.
  find_program(KORVA_GZIP gzip)
  set(korva_man_pages)
  foreach(program IN LISTS KORVA_PROGRAMS)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
        install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
      else()
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
      endif()
    endif()
  endforeach()
  if(korva_man_pages)
    add_custom_target(man_pages ALL DEPENDS ${korva_man_pages})
  endif()
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence in the form a Debian package carries it.
  configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KORVA developers")
set(CPACK_PACKAGE_CONTACT "The KORVA developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call program for voice modems, with its prompt converter")
string(CONCAT korva_description
    "KORVA makes or takes one telephone call per run through a voice modem on a\n"
    "serial port, for a controlling application that talks to it through files:\n"
    "it dials, plays a recorded voice message, reads the far end's telephone\n"
    "keypad, checks a security code and leaves a result marker; or it answers a\n"
    "call and records the caller. MELDRAX converts spoken prompt files from\n"
    "G.711 mu-law to 8-bit linear samples.")
if(TARGET korva-voice)
  string(APPEND korva_description
         "\nkorva-voice makes voice messages and prompts from audio or text and turns\n"
         "recordings into WAV files.")
endif()
if(TARGET korva-probe)
  string(APPEND korva_description
         "\nkorva-probe checks whether a modem can run KORVA and how to set it up.")
endif()
if(TARGET korva-dispatch)
  string(APPEND korva_description "\nkorva-dispatch runs KORVA calls on behalf of other programs.")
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
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comms)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies come from the libraries the programs are linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
