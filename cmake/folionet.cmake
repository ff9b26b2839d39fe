# folionet_test(NAME [THREADS] [LOCK resource] SOURCES src... LIBS lib...)
# One GoogleTest executable registered with CTest, test by test. Does nothing unless
# BUILD_TESTING is on, so the tests' sources and GoogleTest stay out of such builds.
# THREADS marks the tests that run code on several threads at once: the ThreadSanitizer
# build (FOLIONET_TSAN) builds and runs only those (the others stay targets, out of "all").
# LOCK names a resource its tests hold while they run, so that ctest -j runs none of them at
# the same time as another test holding it.
function(folionet_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "THREADS" "LOCK" "SOURCES;LIBS" ${ARGN})
  if(FOLIONET_TSAN AND NOT T_THREADS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK ${T_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
