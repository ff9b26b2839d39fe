# folionet_test(NAME SOURCES src... LIBS lib...)
# One GoogleTest executable registered with CTest, test by test. Does nothing unless
# BUILD_TESTING is on, so the tests' sources and GoogleTest stay out of such builds.
function(folionet_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
