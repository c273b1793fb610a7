// The ioctl table as the fuzzer needs it: every code with its record sizes and the fields of both
// records (offset, width, name), nested record types expanded. Read from core/ioctl/ioctl_table.toml
// at run time, so the fuzzer follows the table without a generator of its own.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fuzztest {

// One leaf field after expansion: the offset counts from the start of the whole record, with the
// offsets of all enclosing nested types added. The name joins the enclosing field names and its
// own with dots.
struct Field {
    uint32_t offset;
    uint32_t width;  // bytes; arrays and unknown types are their byte size
    // The scalar type name as written in the table, or "bytes" when the field is an array of
    // scalars.
    std::string type;
    std::string name;
};

// One [[code]] section of the table. Its in and out lists stay empty until load has read every
// section and expanded them.
struct Code {
    uint32_t code;
    std::string name;
    uint32_t inSize;
    uint32_t outSize;
    std::string bracket;
    std::vector<Field> in;
    std::vector<Field> out;
    // True when bits 8 to 15 of the code equal 0x83. For example, 0x8301 gives (0x8301 >> 8) &
    // 0xFF = 0x83, so it is true.
    bool fpga() const { return ((code >> 8) & 0xFF) == 0x83; }
};

class Schema {
  public:
    // Reads a TOML subset line by line: [[section]] headers, key = value scalars with their quotes
    // stripped, and string arrays that may span lines. Each header closes the section before it.
    // Returns false when the file cannot be opened or holds no code section.
    bool load(const std::string& path) {
        std::ifstream file(path);
        if (!file) return false;
        std::string line, section;
        std::map<std::string, std::string> scalars;
        std::map<std::string, std::vector<std::string>> arrays;
        std::string arrayKey;
        // Turns the keys gathered since the last header into a Code or a type entry. stoul with
        // base 0 takes decimal, 0x hex or leading-zero octal, and throws std::invalid_argument
        // when a number key is missing or empty. Any other section, including the empty one before
        // the first header, is dropped, but its keys are still cleared.
        auto finish = [&] {
            if (section == "code") {
                Code c;
                c.code = static_cast<uint32_t>(std::stoul(scalars["code"], nullptr, 0));
                c.name = scalars["name"];
                c.inSize = static_cast<uint32_t>(std::stoul(scalars["in_size"], nullptr, 0));
                c.outSize = static_cast<uint32_t>(std::stoul(scalars["out_size"], nullptr, 0));
                c.bracket = scalars["bracket"];
                // The raw field specs are kept index-parallel with codes and are expanded only
                // after the whole file is read.
                pendingIn_.push_back(arrays["in"]);
                pendingOut_.push_back(arrays["out"]);
                codes.push_back(c);
            } else if (section == "type") {
                // A later type of the same name replaces an earlier one.
                types_[scalars["name"]] = arrays["fields"];
            }
            scalars.clear();
            arrays.clear();
        };
        while (std::getline(file, line)) {
            const auto hash = line.find('#');
            // '#' starts a comment only on lines with no quote at all, so a line holding any quote
            // is kept whole.
            if (hash != std::string::npos && line.find('"') == std::string::npos) line.resize(hash);
            // Inside a multi-line array, a line adds only its quoted strings, until a line ends
            // the array.
            if (!arrayKey.empty()) {
                collectStrings(line, arrays[arrayKey]);
                if (endsArray(line)) arrayKey.clear();
                continue;
            }
            const std::string trimmed = trim(line);
            // A "[[name]]" header closes the previous section, and the text between the brackets
            // becomes the new section name.
            if (trimmed.rfind("[[", 0) == 0) {
                finish();
                section = trimmed.substr(2, trimmed.find("]]") - 2);
                continue;
            }
            const auto eq = trimmed.find('=');
            // Blank lines and lines without '=' (such as a single-bracket table header) are
            // skipped.
            if (eq == std::string::npos) continue;
            const std::string key = trim(trimmed.substr(0, eq));
            std::string value = trim(trimmed.substr(eq + 1));
            // Strings on this line are collected. If no ']' follows the last string, the lines
            // after it continue the same array.
            if (!value.empty() && value[0] == '[') {
                collectStrings(value, arrays[key]);
                if (!endsArray(value)) arrayKey = key;
                continue;
            }
            // The first and last characters are dropped as the quotes. Unquoted values such as
            // numbers are kept as they are.
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            scalars[key] = value;
        }
        finish();
        // Expansion runs only after every type is known, so a code may name a type that is defined
        // later in the file.
        for (size_t i = 0; i < codes.size(); ++i) {
            expand(pendingIn_[i], 0, "", codes[i].in);
            expand(pendingOut_[i], 0, "", codes[i].out);
        }
        return !codes.empty();
    }

    std::vector<Code> codes;

  private:
    // Strips spaces, tabs and the CR of CRLF files; a line that is all blank becomes "".
    static std::string trim(const std::string& s) {
        const auto a = s.find_first_not_of(" \t\r");
        if (a == std::string::npos) return "";
        return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
    }
    // An array line ends the array when a ']' follows the last string on it.
    static bool endsArray(const std::string& line) {
        // For example, `"0 u32 a" ]` ends the array because ']' comes after the last quote. `"0
        // u8[4] b",` does not, since its only ']' lies before the last quote.
        const auto lastQuote = line.rfind('"');
        const auto bracket = line.rfind(']');
        return bracket != std::string::npos && (lastQuote == std::string::npos || bracket > lastQuote);
    }
    // Appends each "..." pair on the line in order. There are no escapes, and an unpaired trailing
    // quote is ignored.
    static void collectStrings(const std::string& line, std::vector<std::string>& out) {
        size_t at = 0;
        for (;;) {
            const auto a = line.find('"', at);
            if (a == std::string::npos) return;
            const auto b = line.find('"', a + 1);
            if (b == std::string::npos) return;
            out.push_back(line.substr(a + 1, b - a - 1));
            at = b + 1;
        }
    }
    // Each spec reads "offset type name", where the type may carry [count]. A scalar becomes one
    // field, and a scalar array becomes one "bytes" field of width times count. A known nested
    // type recurses with its offset added to base and "name." added to prefix, and an unknown type
    // adds nothing. For example, "8 u16[3] v" at base 4 gives offset 12, width 6, type "bytes".
    void expand(const std::vector<std::string>& specs, uint32_t base, const std::string& prefix,
                std::vector<Field>& out) const {
        for (const std::string& spec : specs) {
            std::istringstream parts(spec);
            uint32_t offset = 0;
            std::string type, name;
            parts >> offset >> type >> name;
            uint32_t count = 1;
            const auto bracket = type.find('[');
            if (bracket != std::string::npos) {
                count = static_cast<uint32_t>(std::stoul(type.substr(bracket + 1)));
                type.resize(bracket);
            }
            const uint32_t width = widthOf(type);
            if (width != 0) {
                out.push_back({base + offset, width * count, count == 1 ? type : "bytes", prefix + name});
                continue;
            }
            auto nested = types_.find(type);
            if (nested == types_.end()) continue;
            for (uint32_t i = 0; i < count; ++i) expand(nested->second, base + offset, prefix + name + ".", out);
        }
    }
    // Returns 0 for anything but a scalar type, which sends expand to look the name up in types_.
    static uint32_t widthOf(const std::string& type) {
        if (type == "u8" || type == "i8") return 1;
        if (type == "u16" || type == "i16") return 2;
        if (type == "u32" || type == "i32") return 4;
        if (type == "u64" || type == "i64") return 8;
        return 0;
    }

    // Maps each [[type]] section's name to its raw field spec strings.
    std::map<std::string, std::vector<std::string>> types_;
    std::vector<std::vector<std::string>> pendingIn_, pendingOut_;
};

}  // namespace fuzztest
