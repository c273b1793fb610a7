# The routing topography of the host FPGA: generated from its range rules at build time.
set(VEXAK_ROUTING_GENERATOR ${CMAKE_SOURCE_DIR}/tools/routinggen/routinggen.py)
set(VEXAK_ROUTING_OUT ${VEXAK_GENERATED_DIR}/core/routing/topography_tb3.cpp)
add_custom_command(
  OUTPUT ${VEXAK_ROUTING_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXAK_GENERATED_DIR}/core/routing
  COMMAND ${Python3_EXECUTABLE} ${VEXAK_ROUTING_GENERATOR} ${VEXAK_ROUTING_OUT}
  DEPENDS ${VEXAK_ROUTING_GENERATOR}
  COMMENT "Generating the routing topography"
  VERBATIM)
add_custom_target(vexak_routing_generated DEPENDS ${VEXAK_ROUTING_OUT})
list(APPEND VEXAK_CORE_GENERATED_SOURCES ${VEXAK_ROUTING_OUT})
list(APPEND VEXAK_CORE_GENERATED_TARGETS vexak_routing_generated)
