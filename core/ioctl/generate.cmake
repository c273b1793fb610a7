# Generates the ioctl records, decoders, unmarshallers and implementation interfaces from the code table.
set(VEXAK_IOCTL_TABLE ${CMAKE_CURRENT_LIST_DIR}/ioctl_table.toml)
set(VEXAK_IOCTL_GENERATOR ${CMAKE_SOURCE_DIR}/tools/ioctlgen/ioctlgen.py)
set(VEXAK_IOCTL_OUT ${VEXAK_GENERATED_DIR}/core/ioctl)
set(VEXAK_IOCTL_SOURCES
    ${VEXAK_IOCTL_OUT}/ioctl_impl.cpp
    ${VEXAK_IOCTL_OUT}/ioctl_decoder_vexak.cpp
    ${VEXAK_IOCTL_OUT}/ioctl_decoder_atomickovaddkwqt.cpp)
set(VEXAK_IOCTL_HEADERS
    ${VEXAK_IOCTL_OUT}/ioctl_records.h
    ${VEXAK_IOCTL_OUT}/ioctl_codes.h
    ${VEXAK_IOCTL_OUT}/ioctl_fields.h
    ${VEXAK_IOCTL_OUT}/ioctl_impl.h
    ${VEXAK_IOCTL_OUT}/ioctl_decoder_vexak.h
    ${VEXAK_IOCTL_OUT}/ioctl_decoder_atomickovaddkwqt.h)
add_custom_command(
  OUTPUT ${VEXAK_IOCTL_SOURCES} ${VEXAK_IOCTL_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${VEXAK_IOCTL_GENERATOR} ${VEXAK_IOCTL_TABLE} ${VEXAK_IOCTL_OUT}
  DEPENDS ${VEXAK_IOCTL_TABLE} ${VEXAK_IOCTL_GENERATOR}
  COMMENT "Generating the ioctl decoders and unmarshallers"
  VERBATIM)
add_custom_target(vexak_ioctl_generated DEPENDS ${VEXAK_IOCTL_SOURCES} ${VEXAK_IOCTL_HEADERS})
list(APPEND VEXAK_CORE_GENERATED_SOURCES ${VEXAK_IOCTL_SOURCES})
list(APPEND VEXAK_CORE_GENERATED_TARGETS vexak_ioctl_generated)
