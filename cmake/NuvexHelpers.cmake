# Adds DIR, and then every immediate subdirectory of DIR that has a CMakeLists.txt,
# so a new component needs no edit of a shared list.
function(nuvex_add_subdirectories dir)
  set(base ${CMAKE_SOURCE_DIR}/${dir})
  if(EXISTS ${base}/CMakeLists.txt)
    add_subdirectory(${base})
    return()
  endif()
  file(GLOB children RELATIVE ${base} ${base}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${base}/${child} AND EXISTS ${base}/${child}/CMakeLists.txt)
      add_subdirectory(${base}/${child})
    endif()
  endforeach()
endfunction()

# nuvex_test(NAME SOURCES... LIBS ...): one GoogleTest binary registered with CTest.
function(nuvex_test name)
  if(NOT NUVEX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "NUVEX_DEVICE_TREE=${CMAKE_SOURCE_DIR}/platform/device/tree")
endfunction()
