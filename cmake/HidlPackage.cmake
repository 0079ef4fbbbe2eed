# hidl_package(<package>@<version> [DEPS <package>@<version> ...])
#
# Generates the C++ of the HIDL package whose definition files (*.hal) and hash list
# (current.txt) lie in the calling directory, and builds it as the shared library
# "<package>@<version>.so" (target "<package>-<version>"). The generated headers are on the
# target's public include path as <a/b/c/<version>/IFoo.h> and so on. DEPS names the packages
# that the definitions import or extend; their libraries are linked publicly.
set(HIDL_GEN ${CMAKE_SOURCE_DIR}/tools/hidl_gen/hidl_gen.py)
set(HIDL_GEN_ROOT ${CMAKE_BINARY_DIR}/hidl_gen)

function(hidl_package fqname)
  cmake_parse_arguments(H "" "" "DEPS" ${ARGN})
  if(NOT fqname MATCHES "^([A-Za-z0-9_.]+)@([0-9]+\\.[0-9]+)$")
    message(FATAL_ERROR "hidl_package: '${fqname}' is not <package>@<major>.<minor>")
  endif()
  set(pkg ${CMAKE_MATCH_1})
  set(ver ${CMAKE_MATCH_2})
  string(REPLACE "." "/" pkgpath "${pkg}")
  set(outdir ${HIDL_GEN_ROOT}/${pkgpath}/${ver})

  file(GLOB hals CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hal)
  set(inputs ${hals} ${CMAKE_CURRENT_SOURCE_DIR}/current.txt)
  set(sources ${outdir}/types.cpp ${outdir}/PackageLoad.cpp)
  set(outputs ${outdir}/types.h ${sources})
  foreach(hal ${hals})
    get_filename_component(name ${hal} NAME_WE)
    if(name MATCHES "^I(.+)$")
      set(short ${CMAKE_MATCH_1})
      list(APPEND outputs ${outdir}/${name}.h ${outdir}/IHw${short}.h ${outdir}/BpHw${short}.h
           ${outdir}/BnHw${short}.h ${outdir}/Bs${short}.h ${outdir}/${short}All.cpp)
      list(APPEND sources ${outdir}/${short}All.cpp)
    endif()
  endforeach()

  set(dep_targets)
  set(dep_inputs)
  foreach(dep ${H_DEPS})
    string(REPLACE "@" "-" dep_target "${dep}")
    list(APPEND dep_targets ${dep_target})
    list(APPEND dep_inputs "$<TARGET_PROPERTY:${dep_target},HIDL_INPUTS>")
  endforeach()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${HIDL_GEN} --package ${fqname}
            --dir ${CMAKE_CURRENT_SOURCE_DIR}
            --root ${CMAKE_SOURCE_DIR}/interfaces --root ${CMAKE_SOURCE_DIR}/platform
            --out ${HIDL_GEN_ROOT}
    DEPENDS ${inputs} ${dep_inputs} ${HIDL_GEN} ${CMAKE_SOURCE_DIR}/tools/hidl_gen/hal_parser.py
    COMMENT "Generating HIDL package ${fqname}"
    VERBATIM)

  nuvex_library(${fqname} SHARED ${sources})
  set(t ${NUVEX_TARGET})
  set_target_properties(${t} PROPERTIES HIDL_INPUTS "${inputs}")
  target_include_directories(${t} PUBLIC ${HIDL_GEN_ROOT})
  target_link_libraries(${t} PUBLIC hidlbase hidl_machinery ${dep_targets})
  add_custom_target(${t}-sources DEPENDS ${outputs})
  add_dependencies(${t} ${t}-sources)
  set(NUVEX_TARGET ${t} PARENT_SCOPE)
endfunction()
