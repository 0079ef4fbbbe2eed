# hidl_package(<package>@<version> [DEPS <package>@<version> ...])
#
# Generates the C++ of the HIDL package whose definition files (*.hal) and hash list
# (current.txt) lie in the version folder <version>/ of the calling directory (or in the calling
# directory itself), and builds it as the shared library
# "<package>@<version>.so" (target "<package>-<version>"). The generated headers are on the
# target's public include path as <a/b/c/<version>/IFoo.h> and so on. The packages that the
# definitions name by full name (imports, parents) are linked publicly; DEPS adds others and
# makes a missing one an error.
set(HIDL_GEN ${CMAKE_SOURCE_DIR}/tools/hidl_gen/hidl_gen.py)
set(HIDL_GEN_ROOT ${CMAKE_BINARY_DIR}/hidl_gen)
file(GLOB HIDL_GEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/hidl_gen/*.py)

function(hidl_package fqname)
  cmake_parse_arguments(H "" "" "DEPS" ${ARGN})
  if(NOT fqname MATCHES "^([A-Za-z0-9_.]+)@([0-9]+\\.[0-9]+)$")
    message(FATAL_ERROR "hidl_package: '${fqname}' is not <package>@<major>.<minor>")
  endif()
  set(pkg ${CMAKE_MATCH_1})
  set(ver ${CMAKE_MATCH_2})
  string(REPLACE "." "/" pkgpath "${pkg}")
  set(outdir ${HIDL_GEN_ROOT}/${pkgpath}/${ver})

  set(srcdir ${CMAKE_CURRENT_SOURCE_DIR})
  if(IS_DIRECTORY ${srcdir}/${ver})
    set(srcdir ${srcdir}/${ver})
  endif()
  file(GLOB hals CONFIGURE_DEPENDS ${srcdir}/*.hal)
  set(inputs ${hals} ${srcdir}/current.txt)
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

  # Packages the definitions name by their full name count as dependencies too.
  set(deps ${H_DEPS})
  foreach(hal ${hals})
    file(STRINGS ${hal} lines REGEX "@[0-9]+\\.[0-9]+")
    foreach(line ${lines})
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.]*@[0-9]+\\.[0-9]+" refs "${line}")
      list(APPEND deps ${refs})
      # "@1.2::IFoo" names another version of this package.
      string(REGEX MATCHALL "(^|[^A-Za-z0-9_.])@[0-9]+\\.[0-9]+::" rel "${line}")
      foreach(r ${rel})
        string(REGEX MATCH "[0-9]+\\.[0-9]+" v "${r}")
        list(APPEND deps ${pkg}@${v})
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES deps)
  list(REMOVE_ITEM deps ${fqname})
  list(FILTER deps EXCLUDE REGEX "^android\\.hidl\\.")

  set(dep_targets)
  set(dep_inputs)
  foreach(dep ${deps})
    string(REPLACE "@" "-" dep_target "${dep}")
    if(dep IN_LIST H_DEPS)
      list(APPEND dep_targets ${dep_target})
      list(APPEND dep_inputs "$<TARGET_PROPERTY:${dep_target},HIDL_INPUTS>")
    else()
      list(APPEND dep_targets "$<TARGET_NAME_IF_EXISTS:${dep_target}>")
      list(APPEND dep_inputs
           "$<$<TARGET_EXISTS:${dep_target}>:$<TARGET_PROPERTY:${dep_target},HIDL_INPUTS>>")
    endif()
  endforeach()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${HIDL_GEN} --package ${fqname}
            --dir ${srcdir}
            --root ${CMAKE_SOURCE_DIR}/interfaces --root ${CMAKE_SOURCE_DIR}/platform
            --out ${HIDL_GEN_ROOT}
    DEPENDS ${inputs} ${dep_inputs} ${HIDL_GEN_SOURCES}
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
