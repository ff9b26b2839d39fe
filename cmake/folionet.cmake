# folionet_test(NAME [THREADS] SOURCES src... LIBS lib...)
# One GoogleTest executable registered with CTest, test by test. Does nothing unless
# BUILD_TESTING is on, so the tests' sources and GoogleTest stay out of such builds.
# THREADS marks the tests that run code on several threads at once: the ThreadSanitizer
# build (FOLIONET_TSAN) builds and runs only those (the others stay targets, out of "all").
function(folionet_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "THREADS" "" "SOURCES;LIBS" ${ARGN})
  if(FOLIONET_TSAN AND NOT T_THREADS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
