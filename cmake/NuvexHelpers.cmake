# nuvex_add_children([DIR dir] [FIRST names...] [EXCLUDE names...]): adds every immediate
# subdirectory of DIR (default: the current source directory) that has a CMakeLists.txt: the
# FIRST ones in the order given, then the rest by name, leaving out EXCLUDE. A new component
# needs no edit of a shared list.
function(nuvex_add_children)
  cmake_parse_arguments(C "" "DIR" "FIRST;EXCLUDE" ${ARGN})
  if(NOT C_DIR)
    set(C_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(child ${C_FIRST})
    add_subdirectory(${C_DIR}/${child})
  endforeach()
  file(GLOB children RELATIVE ${C_DIR} ${C_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT child IN_LIST C_FIRST AND NOT child IN_LIST C_EXCLUDE
       AND IS_DIRECTORY ${C_DIR}/${child} AND EXISTS ${C_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${C_DIR}/${child})
    endif()
  endforeach()
endfunction()

# Adds DIR when it has a CMakeLists.txt of its own, else each of its subdirectories that has one.
function(nuvex_add_subdirectories dir)
  set(base ${CMAKE_SOURCE_DIR}/${dir})
  if(EXISTS ${base}/CMakeLists.txt)
    add_subdirectory(${base})
  else()
    nuvex_add_children(DIR ${base})
  endif()
endfunction()

# nuvex_test(NAME SOURCES... LIBS ...): one GoogleTest binary registered with CTest. The target
# "all_tests" builds every one (with what they start), and nothing else.
function(nuvex_test name)
  if(NOT NUVEX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY NUVEX_TESTS ${name})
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
  set_property(GLOBAL APPEND PROPERTY NUVEX_PROGRAMS ${t})
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()

# nuvex_benchmark(NAME SOURCES... LIBS ...): a Google Benchmark program.
function(nuvex_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/common)
endfunction()

# nuvex_hal_service(<program> SOURCES... [LIBS...] [TESTS sources... TEST_LIBS...]
#                   [TEST_NAME name]): a HAL service program of the device, and the test binary
# of its folder (<folder>_tests by default), which starts the program with the device's manager.
# Returns the program's target in NUVEX_TARGET. Folders may as well use nuvex_program and
# nuvex_test directly.
function(nuvex_hal_service program)
  cmake_parse_arguments(S "" "TEST_NAME" "SOURCES;LIBS;TESTS;TEST_LIBS" ${ARGN})
  nuvex_program(${program} ${S_SOURCES})
  set(t ${NUVEX_TARGET})
  target_link_libraries(${t} PRIVATE ${S_LIBS})
  if(S_TESTS)
    if(NOT S_TEST_NAME)
      get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
      set(S_TEST_NAME ${folder}_tests)
    endif()
    nuvex_test(${S_TEST_NAME} SOURCES ${S_TESTS} LIBS ${S_TEST_LIBS})
    if(TARGET ${S_TEST_NAME})
      add_dependencies(${S_TEST_NAME} ${t} hwservicemanager)
    endif()
  endif()
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()

# Makes target depend on every program made with nuvex_program, and on the service manager.
function(nuvex_depend_on_programs target)
  get_property(programs GLOBAL PROPERTY NUVEX_PROGRAMS)
  add_dependencies(${target} ${programs} hwservicemanager)
endfunction()
