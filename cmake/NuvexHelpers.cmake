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

# Deliverables are named like "vendor.nuvex.hardware.performance@1.0-service", but target names
# may not hold '@'. The target is the name with '@' replaced by '-'; the built file keeps the name.
function(nuvex_target_name out name)
  string(REPLACE "@" "-" t "${name}")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

# nuvex_library(<deliverable name> [SHARED|MODULE] sources...): returns the target in NUVEX_TARGET.
function(nuvex_library name kind)
  nuvex_target_name(t "${name}")
  add_library(${t} ${kind} ${ARGN})
  set_target_properties(${t} PROPERTIES OUTPUT_NAME "${name}" PREFIX "")
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()

# nuvex_program(<deliverable name> sources...): returns the target in NUVEX_TARGET.
function(nuvex_program name)
  nuvex_target_name(t "${name}")
  add_executable(${t} ${ARGN})
  set_target_properties(${t} PROPERTIES OUTPUT_NAME "${name}")
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()

# nuvex_benchmark(NAME SOURCES... LIBS ...): a Google Benchmark program.
function(nuvex_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
