# The table of the status codes and their meanings (tools/statusgen/README.md): a header for host programs
# (vexak-sim, the tests), made from the codes' definitions in core/ at build time, never part of the core
# or of the kernel-ready object. The generator fails the build on a code without a meaning.
set(VEXAK_STATUSGEN ${CMAKE_SOURCE_DIR}/tools/statusgen/statusgen.py)
set(VEXAK_STATUS_TABLE ${CMAKE_BINARY_DIR}/generated/tools/statusgen/status_table.h)
# Any source of core/ may define a code.
file(GLOB_RECURSE VEXAK_STATUS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/core/*.h ${CMAKE_SOURCE_DIR}/core/*.cpp)
add_custom_command(
  OUTPUT ${VEXAK_STATUS_TABLE}
  COMMAND ${Python3_EXECUTABLE} ${VEXAK_STATUSGEN} ${CMAKE_SOURCE_DIR}/core ${VEXAK_STATUS_TABLE}
  DEPENDS ${VEXAK_STATUSGEN} ${VEXAK_STATUS_SOURCES}
  COMMENT "Generating the status table"
  VERBATIM)
add_custom_target(vexak_status_table_generated DEPENDS ${VEXAK_STATUS_TABLE})
add_library(vexak_status_table INTERFACE)
target_include_directories(vexak_status_table INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(vexak_status_table vexak_status_table_generated)

if(VEXAK_BUILD_TESTS)
  # The generator's own tests, over sample sources and over core/ itself.
  enable_testing()
  add_test(NAME statusgen.validation
           COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/statusgen -p "test_*.py")
  set_tests_properties(statusgen.validation PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 LABELS statusgen)
endif()
