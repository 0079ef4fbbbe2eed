# hidl_package(<package>@<version> [<version>...] [DEPS <package>@<version>...])
#
# Builds an interface package, one shared library per version: "<package>@<version>.so" (target
# "<package>-<version>"), from the definition files (*.hal) and hash list (current.txt) in the
# version folder <version>/ of the calling directory, e.g.
#
#   interfaces/foo/CMakeLists.txt:  hidl_package(vendor.nuvex.hardware.foo@1.0 1.1)
#   interfaces/foo/1.0/IFoo.hal, interfaces/foo/1.0/current.txt, interfaces/foo/1.1/...
#
# The generated headers are on each target's public include path as <a/b/c/<version>/IFoo.h>.
# The generator says which files each version reads, which it writes and which packages it names;
# those packages are linked publicly (DEPS is accepted for older callers and adds to them).
#
# The order of the interfaces in current.txt is their load-time registration order: several
# packages rely on it, some not alphabetically, so keep each list in the order it must run.
set(HIDL_GEN ${CMAKE_SOURCE_DIR}/tools/hidl_gen/hidl_gen.py)
set(HIDL_GEN_ROOT ${CMAKE_BINARY_DIR}/hidl_gen)
file(GLOB HIDL_GEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/hidl_gen/*.py)

function(hidl_package fqname)
  cmake_parse_arguments(H "" "" "DEPS" ${ARGN})
  if(NOT fqname MATCHES "^([A-Za-z0-9_.]+)@([0-9]+\\.[0-9]+)$")
    message(FATAL_ERROR "hidl_package: '${fqname}' is not <package>@<major>.<minor>")
  endif()
  set(pkg ${CMAKE_MATCH_1})
  set(versions ${CMAKE_MATCH_2})
  foreach(v ${H_UNPARSED_ARGUMENTS})
    string(REGEX REPLACE "^@" "" v "${v}")
    if(NOT v MATCHES "^[0-9]+\\.[0-9]+$")
      message(FATAL_ERROR "hidl_package: '${v}' is no version of ${pkg}")
    endif()
    list(APPEND versions ${v})
  endforeach()
  foreach(ver ${versions})
    _hidl_package_version(${pkg} ${ver} "${H_DEPS}")
  endforeach()
  set(NUVEX_TARGET ${NUVEX_TARGET} PARENT_SCOPE)
endfunction()

# hidl_generate(<package>@<version> <folder>)
#
# Generates the C++ of one package version from the definition files in <folder> at build time,
# and sets in the caller what the generator says of it: HIDL_SOURCES (to compile), HIDL_HEADERS
# (those a client includes, relative to HIDL_GEN_ROOT), HIDL_OUTPUTS, HIDL_DEPS (packages named).
function(hidl_generate fq srcdir)
  set(HIDL_GEN_ARGS ${Python3_EXECUTABLE} -B ${HIDL_GEN}
      --root ${CMAKE_SOURCE_DIR}/interfaces --root ${CMAKE_SOURCE_DIR}/platform --out ${HIDL_GEN_ROOT})
  if(NOT IS_DIRECTORY ${srcdir})
    message(FATAL_ERROR "hidl_package: ${fq} has no folder ${srcdir}")
  endif()
  string(REPLACE "@" "-" t "${fq}")
  set(description ${HIDL_GEN_ROOT}/describe/${t}.cmake)
  # A description takes well under a second; the bound turns a hang into a message.
  execute_process(COMMAND ${HIDL_GEN_ARGS} --package ${fq} --dir ${srcdir} --describe ${description}
                  RESULT_VARIABLE failed ERROR_VARIABLE err TIMEOUT 60)
  if(failed)
    message(FATAL_ERROR "hidl_package: ${fq}: ${failed}\n${err}")
  endif()
  include(${description})  # HIDL_INPUTS, HIDL_OUTPUTS, HIDL_SOURCES, HIDL_HEADERS, HIDL_DEPS
  # A definition file added to the folder, or an edit of any file read, describes again.
  file(GLOB hals CONFIGURE_DEPENDS ${srcdir}/*.hal)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HIDL_INPUTS} ${HIDL_GEN_SOURCES})

  add_custom_command(
    OUTPUT ${HIDL_OUTPUTS}
    COMMAND ${HIDL_GEN_ARGS} --package ${fq} --dir ${srcdir}
    DEPENDS ${HIDL_INPUTS} ${HIDL_GEN_SOURCES}
    COMMENT "Generating HIDL package ${fq}"
    VERBATIM)
  foreach(var HIDL_SOURCES HIDL_HEADERS HIDL_OUTPUTS HIDL_DEPS)
    set(${var} ${${var}} PARENT_SCOPE)
  endforeach()
endfunction()

function(_hidl_package_version pkg ver extra_deps)
  set(fq ${pkg}@${ver})
  string(REPLACE "@" "-" t "${fq}")
  hidl_generate(${fq} ${CMAKE_CURRENT_SOURCE_DIR}/${ver})

  nuvex_library(${fq} SHARED ${HIDL_SOURCES})
  set(deps ${HIDL_DEPS} ${extra_deps})
  list(REMOVE_DUPLICATES deps)
  list(TRANSFORM deps REPLACE "@" "-")
  target_include_directories(${t} PUBLIC ${HIDL_GEN_ROOT})
  target_link_libraries(${t} PUBLIC hidlbase ${deps})
  add_custom_target(${t}-sources DEPENDS ${HIDL_OUTPUTS})
  add_dependencies(${t} ${t}-sources)

  hidl_headers_alone(${t} ${t})
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()

# hidl_headers_alone(<name> <library>): each header of HIDL_HEADERS, which a client of <library>
# may include, compiles on its own (in test builds).
function(hidl_headers_alone name library)
  if(NOT NUVEX_BUILD_TESTS)
    return()
  endif()
  set(alone)
  foreach(h ${HIDL_HEADERS})
    string(MAKE_C_IDENTIFIER "${h}" id)
    set(src ${HIDL_GEN_ROOT}/alone/${id}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "#include <${h}>\n")
    list(APPEND alone ${src})
  endforeach()
  add_library(${name}-headers OBJECT ${alone})
  target_link_libraries(${name}-headers PRIVATE ${library})
endfunction()
