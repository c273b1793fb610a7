# Register maps: every TOML description under core/regmaps/ becomes a generated header (the map's
# constant table and its class template of typed records over the shared engine, map_table.cpp) and a
# description table for the golden tests. Headers only: the operations live once in the engine, and
# each user instantiates the few typed accessors it calls. The test-only maps of tests/regaccess/ are
# generated the same way, into generated/tests/regaccess/, and are used by the tests alone.
# Revisions of one description that differ only in their namespace share one body file (*_body.inc),
# which the generator lists with its other outputs.
set(REGMAPGEN ${CMAKE_SOURCE_DIR}/tools/regmapgen/regmapgen.py)
# The generator and the modules it imports: an edit of any of them regenerates the maps.
file(GLOB REGMAPGEN_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/regmapgen/*.py)
list(FILTER REGMAPGEN_MODULES EXCLUDE REGEX "/test_[^/]*\\.py$")
file(GLOB_RECURSE REGMAP_TOMLS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.toml)
file(GLOB REGMAP_TEST_TOMLS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/regaccess/*.toml)
# The list of outputs depends on the descriptions' contents (revisions), so edits re-run the configure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${REGMAP_TOMLS} ${REGMAP_TEST_TOMLS} ${REGMAPGEN_MODULES})

# Writes the maps of TOMLS (their outputs are listed at configure time); DEPS are the descriptions they
# may reach through members and includes. Extra arguments go to the generator as they stand.
function(vexak_regmap_set target root prefix tomls deps)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${REGMAPGEN} --list-outputs --root ${root} --prefix ${prefix}
            --out ${VEXAK_GENERATED_DIR} ${ARGN} ${tomls}
    OUTPUT_VARIABLE outputs ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "regmapgen: ${errors}")
  endif()
  string(REPLACE "\n" ";" outputs "${outputs}")
  list(FILTER outputs EXCLUDE REGEX "^$")
  if(NOT outputs)
    add_custom_target(${target})
    return()
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${REGMAPGEN} --root ${root} --prefix ${prefix} --out ${VEXAK_GENERATED_DIR}
            ${ARGN} ${tomls}
    DEPENDS ${deps} ${REGMAPGEN_MODULES}
    COMMENT "Generating register maps (${target})"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
  set(sources ${outputs})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  set(${target}_SOURCES ${sources} PARENT_SCOPE)
endfunction()

# One generator step per map family (the first folder under core/regmaps/), so that the families are
# written in parallel; the catalogue of every map is a step of its own.
set(families "")
foreach(toml IN LISTS REGMAP_TOMLS)
  file(RELATIVE_PATH rel ${CMAKE_CURRENT_LIST_DIR} ${toml})
  string(REGEX REPLACE "/.*" "" family "${rel}")
  list(APPEND families ${family})
  list(APPEND family_${family} ${toml})
endforeach()
list(REMOVE_DUPLICATES families)
set(family_targets "")
foreach(family IN LISTS families)
  vexak_regmap_set(vexak_regmaps_${family} ${CMAKE_CURRENT_LIST_DIR} core/regmaps "${family_${family}}"
                   "${REGMAP_TOMLS}")
  list(APPEND VEXAK_CORE_GENERATED_SOURCES ${vexak_regmaps_${family}_SOURCES})
  list(APPEND family_targets vexak_regmaps_${family})
endforeach()
vexak_regmap_set(vexak_regmaps_catalog ${CMAKE_CURRENT_LIST_DIR} core/regmaps "${REGMAP_TOMLS}" "${REGMAP_TOMLS}"
                 --catalog ${VEXAK_GENERATED_DIR}/core/regmaps/regmap_catalog.h --catalog-only)
add_custom_target(vexak_regmaps DEPENDS ${family_targets} vexak_regmaps_catalog)
list(APPEND VEXAK_CORE_GENERATED_TARGETS vexak_regmaps)

if(VEXAK_BUILD_TESTS AND REGMAP_TEST_TOMLS)
  # Test maps: headers only (the tests instantiate them), generated before the core is built so that
  # every test program finds them.
  vexak_regmap_set(vexak_regmaps_test ${CMAKE_SOURCE_DIR}/tests/regaccess tests/regaccess "${REGMAP_TEST_TOMLS}"
                   "${REGMAP_TEST_TOMLS}")
  list(APPEND VEXAK_CORE_GENERATED_TARGETS vexak_regmaps_test)
  # The generator's own validation tests.
  enable_testing()
  add_test(NAME regmapgen.validation
           COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/regmapgen -p "test_*.py")
  set_tests_properties(regmapgen.validation PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 LABELS regmapgen)
endif()
