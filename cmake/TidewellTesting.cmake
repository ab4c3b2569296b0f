# tidewell_gtest(NAME SOURCES src... [LIBS lib...] [TIMEOUT seconds])
# One GoogleTest binary; every test case becomes its own CTest test so that
# `ctest -j` spreads them over the cores.
function(tidewell_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ${TIDEWELL_TEST_DEFINITIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
