// vexak-sim: loads the driver core on virtual hardware and drives it as the instrument's user-mode
// driver would.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int printUsage(FILE* out) {
    std::fputs(
        "usage: vexak-sim <command> [options]\n"
        "\n"
        "Drives the vexak driver core on virtual hardware.\n"
        "\n"
        "commands:\n"
        "  help               show this text\n"
        "  version            print the program's version\n"
        "\n"
        "options:\n"
        "  --json             machine-readable output\n",
        out);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return printUsage(stderr);
    const std::string command = argv[1];
    bool json = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
    }
    if (command == "help" || command == "--help" || command == "-h") return printUsage(stdout);
    if (command == "version") {
        if (json) {
            std::puts("{\"program\":\"vexak-sim\",\"version\":\"0.1.0\"}");
        } else {
            std::puts("vexak-sim 0.1.0");
        }
        return 0;
    }
    std::fprintf(stderr, "vexak-sim: unknown command '%s'\n", command.c_str());
    return printUsage(stderr);
}
