# The board FPGA image: a packer under tools/boardimage/ makes the synthetic bitstream and writes its
# packed form (header and raw LZ4 block) as a source of the core. Nothing of it is checked in.
find_library(VEXAK_LZ4_LIBRARY lz4 REQUIRED)
# The library holds the packer's own code only: tests and benchmarks link it beside the host, which has
# the bitstream writer and the checksum already; the packer takes those two from their sources.
add_library(vexak_boardimage_tool STATIC ${CMAKE_SOURCE_DIR}/tools/boardimage/board_image_tool.cpp)
target_include_directories(vexak_boardimage_tool PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vexak_boardimage_tool PUBLIC ${VEXAK_LZ4_LIBRARY})
add_executable(pack_board_image ${CMAKE_SOURCE_DIR}/tools/boardimage/pack_board_image.cpp
               ${CMAKE_SOURCE_DIR}/host/hw/fpga/bitstream.cpp ${CMAKE_SOURCE_DIR}/core/platform/crc32.cpp)
target_link_libraries(pack_board_image PRIVATE vexak_boardimage_tool)

set(VEXAK_BOARD_IMAGE_SOURCE ${VEXAK_GENERATED_DIR}/core/basecard/board_image_data.cpp)
add_custom_command(
  OUTPUT ${VEXAK_BOARD_IMAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXAK_GENERATED_DIR}/core/basecard
  COMMAND pack_board_image ${VEXAK_BOARD_IMAGE_SOURCE}
  DEPENDS pack_board_image
  COMMENT "Packing the board FPGA image"
  VERBATIM)
add_custom_target(vexak_board_image DEPENDS ${VEXAK_BOARD_IMAGE_SOURCE})
list(APPEND VEXAK_CORE_GENERATED_SOURCES ${VEXAK_BOARD_IMAGE_SOURCE})
list(APPEND VEXAK_CORE_GENERATED_TARGETS vexak_board_image)
