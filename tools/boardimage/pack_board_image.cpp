// Writes the embedded board FPGA image as a C++ source: pack_board_image OUTPUT.cpp
#include <cstdio>
#include <fstream>

#include "tools/boardimage/board_image_tool.h"

// Builds the synthetic bitstream, checks it is exactly kUnpackedSize bytes, packs it and writes
// the generated source to the one path given, truncating any old file. Exits 2 on a wrong argument
// count and 1 when the size check or packing fails, or when the stream is not good after writing,
// which also covers a file that could not be opened.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bitstream = boardimage::makeBitstream();
    if (bitstream.size() != boardimage::kUnpackedSize) {
        std::fprintf(stderr, "board image: the bitstream is not %u bytes\n", boardimage::kUnpackedSize);
        return 1;
    }
    const std::vector<uint8_t> packed = boardimage::pack(bitstream);
    if (packed.empty()) {
        std::fprintf(stderr, "board image: packing failed\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << boardimage::toSource(packed);
    return out.good() ? 0 : 1;
}
