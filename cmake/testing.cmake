# Registers a GoogleTest program with ctest. Natively every case is a test of
# its own, so `ctest -j` runs them in parallel and reports each; the cases are
# listed when ctest runs, not at build time. Under wine, where every process
# start costs about a second, the program runs as one test.
include(GoogleTest)

# A test program's own code, its cases and fixtures, is built at -O1 (-O0
# under the sanitizers): it compiles in half the time of -O3 (a third), and
# the run's time goes to the code under test, in the libraries and the module,
# which keep the build's optimisation. Speed is measured in bench/, never here.
function(ferrowisp_test_program_flags target)
  if(FERROWISP_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

function(ferrowisp_add_gtest target)
  ferrowisp_test_program_flags(${target})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT
      "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
