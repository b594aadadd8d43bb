# Every program of the project is built into one folder, <build>/bin, where
# scripts, tests and the README find it whatever folder its sources are in.
set(KORVA_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
function(korva_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KORVA_BIN_DIR})
endfunction()
