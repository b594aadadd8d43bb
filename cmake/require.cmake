# A part whose libraries are missing is left out of a developer's quick build;
# CI (and anyone who asks) wants every part, so there the missing library is
# an error that names the package to install.
option(KORVA_REQUIRE_ALL "Fail the configure when a library of any program or test is missing" OFF)

# korva_missing(PART PACKAGE...): PART cannot be built for want of PACKAGEs
# (Debian package names). Returns normally only when the part may be left out.
function(korva_missing part)
  list(JOIN ARGN " " packages)
  if(KORVA_REQUIRE_ALL)
    message(FATAL_ERROR "${part} needs ${packages}, not found (apt-get install ${packages}); "
                        "KORVA_REQUIRE_ALL is on, so nothing is left out")
  endif()
  message(STATUS "${part} left out: needs ${packages}")
endfunction()
