// vexak-sim call: any ioctl code of "brannic_vexak" or "brannic_atomickovaddkwqt" by name, its input
// record built from JSON fields ({"count": 3, "flashId": {"port": 0}} or dotted names), the reply record
// printed field by field. A field given as "buffer:N" points at N zeroed bytes of user memory, printed
// in hexadecimal after the call. A number field takes a bare number, decimal or 0x hexadecimal, that
// fits it; an array field a list of such numbers; each field once. Header-only, so the tests use the
// same parser and printer.
#pragma once

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_fields.h"
#include "tools/vexak-sim/numbers.h"
#include "tools/vexak-sim/shown.h"
#include "tools/vexak-sim/status_meaning.h"

namespace ioctlcall {

namespace io = nVEXAK000::nIoctl;

struct CodeRecord {
    const io::tCodeInfo* info = nullptr;
    const io::tRecordInfo* fields = nullptr;
    bool onVexak = true;
};

// The interface a code is called on.
inline const char* interfaceOf(const CodeRecord& code) {
    return code.onVexak ? "brannic_vexak" : "brannic_atomickovaddkwqt";
}

inline std::optional<CodeRecord> findCode(const std::string& name) {
    CodeRecord found;
    for (const auto& info : io::kCodes_vexak)
        if (name == info.name) found = {&info, nullptr, true};
    for (const auto& info : io::kCodes_atomickovaddkwqt)
        if (name == info.name) found = {&info, nullptr, false};
    if (found.info == nullptr) return std::nullopt;
    for (const auto& record : io::kRecordInfos)
        if (record.code == found.info->code) found.fields = &record;
    if (found.fields == nullptr) return std::nullopt;
    return found;
}

// The most user memory one "buffer:N" asks for: more than any record's buffer needs, and little enough
// that the program never fails to make it.
constexpr uint64_t kMaxBufferBytes = uint64_t{16} << 20;

// A value of the JSON input: a number, a "buffer:N" request, another string (which no field takes), or
// a list of numbers.
struct Value {
    enum Kind { kNumber, kBuffer, kText, kList };
    Kind kind = kNumber;
    simnumbers::Integer number;  // the buffer's size for a buffer
    std::string text;            // a string's text
    std::vector<simnumbers::Integer> list;
};

// The deepest a record's JSON may nest. A record nests a few levels; deeper text is refused before it is
// parsed, so that no nesting, however deep, can exhaust the stack.
constexpr size_t kMaxDepth = 32;

// Flat JSON objects of numbers, strings and number lists; nested objects become dotted names. A number is
// written bare, decimal or 0x hexadecimal, which JSON itself has no form for: a first pass hands each bare
// word to the JSON parser as a string marked 'N', each string as one marked 'S', and the parser's events
// then build the fields. The pass also measures the nesting, before anything is parsed.
class JsonFields {
  public:
    bool parse(const std::string& text, std::string& error) {
        values_.clear();
        std::string marked;
        if (!mark(text, marked, error)) return false;
        Events events(*this, text);
        nlohmann::json::sax_parse(marked, &events);
        if (!events.error.empty()) {
            error = events.error;
            return false;
        }
        return true;
    }
    const std::map<std::string, Value>& values() const { return values_; }

  private:
    static std::string at(size_t offset) { return " (at offset " + std::to_string(offset) + " of the JSON)"; }
    static bool wordChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
    }

    // The text with every string and bare word marked, each one's offset in text kept in order; refused
    // when it nests deeper than kMaxDepth (brackets within strings do not count).
    bool mark(const std::string& text, std::string& out, std::string& error) {
        origins_.clear();
        offsets_.clear();
        size_t depth = 0;
        const auto put = [&](char c, size_t from) {
            out += c;
            origins_.push_back(from);
        };
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                offsets_.push_back(i);
                put('"', i);
                put('S', i);
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        put('\\', i);
                        ++i;
                    }
                    put(text[i], i);
                }
                if (i < text.size()) {
                    put('"', i);
                    ++i;
                }
            } else if (wordChar(c)) {
                offsets_.push_back(i);
                put('"', i);
                put('N', i);
                for (; i < text.size() && wordChar(text[i]); ++i) put(text[i], i);
                put('"', i - 1);
            } else {
                if (c == '{' || c == '[') {
                    if (++depth > kMaxDepth) {
                        error = "the JSON nests deeper than " + std::to_string(kMaxDepth) +
                                " levels; a record's fields nest a few" + at(i);
                        return false;
                    }
                } else if ((c == '}' || c == ']') && depth > 0) {
                    --depth;
                }
                put(c, i);
                ++i;
            }
        }
        origins_.push_back(text.size());
        return true;
    }

    // The parser's events, building the fields; the first error stops the parse.
    struct Events {
        using Json = nlohmann::json;
        Events(JsonFields& fields, const std::string& text) : fields(fields), text(text) {}

        struct Frame {
            bool list = false;
            std::string prefix;  // an object's: what its members' names begin with
            std::string name;    // a list's field
            Value value;         // a list's numbers
        };
        JsonFields& fields;
        const std::string& text;
        std::vector<Frame> frames;  // the objects and lists open, outermost first
        std::string pending;        // the name of the member whose value comes next
        size_t strings = 0;         // the strings and words met so far
        std::string error;

        bool fail(const std::string& why) {
            if (error.empty()) error = why;
            return false;
        }
        // The offset in the text of the string or word met last.
        std::string here() const {
            return at(strings > 0 && strings <= fields.offsets_.size() ? fields.offsets_[strings - 1] : 0);
        }
        bool notAList() { return fail(simtext::quoted(frames.back().name) + " is a list of numbers" + here()); }

        bool start_object(size_t) {
            if (frames.empty()) {
                frames.push_back({false, "", "", {}});
                return true;
            }
            if (frames.back().list) return notAList();
            frames.push_back({false, pending + ".", "", {}});
            return true;
        }
        bool end_object() {
            frames.pop_back();
            return true;
        }
        bool start_array(size_t) {
            if (frames.empty()) return fail("the record is a JSON object: expected '{'" + at(0));
            if (frames.back().list) return notAList();
            Frame list{true, "", pending, {}};
            list.value.kind = Value::kList;
            frames.push_back(std::move(list));
            return true;
        }
        bool end_array() {
            fields.values_[frames.back().name] = frames.back().value;
            frames.pop_back();
            return true;
        }
        bool key(std::string& marked) {
            ++strings;
            if (marked.empty() || marked[0] != 'S') return fail("a member's name is a string in quotes" + here());
            const std::string name = frames.back().prefix + marked.substr(1);
            // A field given twice would leave one of its values unused, whichever won.
            if (fields.values_.count(name) != 0) return fail(simtext::quoted(name) + " is given twice" + here());
            pending = name;
            return true;
        }
        bool string(std::string& marked) {
            ++strings;
            if (frames.empty()) return fail("the record is a JSON object: expected '{'" + at(0));
            Value value;
            if (!scalar(marked, value)) return false;
            if (!frames.back().list) {
                fields.values_[pending] = value;
                return true;
            }
            if (value.kind != Value::kNumber) return notAList();
            frames.back().value.list.push_back(value.number);
            return true;
        }
        // A word is a number; a string a buffer request, or nothing a field takes: build() says which
        // field wanted what.
        bool scalar(const std::string& marked, Value& value) {
            const std::string body = marked.substr(1);
            std::string why;
            if (marked[0] == 'N') {
                if (!simnumbers::parse(body, value.number, why)) return fail(why + here());
                return true;
            }
            if (body.rfind("buffer:", 0) != 0) {
                value.kind = Value::kText;
                value.text = body;
                return true;
            }
            value.kind = Value::kBuffer;
            if (!simnumbers::parse(body.substr(7), value.number, why) || value.number.negative ||
                value.number.magnitude > kMaxBufferBytes)
                return fail(simtext::quoted(body) + ": a buffer's size is 0 to " + std::to_string(kMaxBufferBytes) +
                            " bytes, in decimal or 0x hexadecimal" + here());
            return true;
        }
        // Every value is marked a string: none of these comes from the marked text.
        bool null() { return fail("unexpected value"); }
        bool boolean(bool) { return fail("unexpected value"); }
        bool number_integer(Json::number_integer_t) { return fail("unexpected value"); }
        bool number_unsigned(Json::number_unsigned_t) { return fail("unexpected value"); }
        bool number_float(Json::number_float_t, const std::string&) { return fail("unexpected value"); }
        bool binary(Json::binary_t&) { return fail("unexpected value"); }
        // The parser's reason, without the marked text it read, at the offset in the text.
        bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
            std::string why = ex.what();
            const size_t syntax = why.find("syntax error");
            if (syntax != std::string::npos) why = why.substr(syntax);
            const size_t read = why.find("; last read:");
            if (read != std::string::npos) {
                const size_t expected = why.rfind("; expected ");
                why = why.substr(0, read) + (expected != std::string::npos && expected > read ? why.substr(expected) : "");
            }
            const auto& origins = fields.origins_;
            const size_t offset = origins[std::min(position > 0 ? position - 1 : 0, origins.size() - 1)];
            return fail(simtext::escaped(why, false) + at(offset));
        }
    };

    std::vector<size_t> origins_;  // of each byte of the marked text, its offset in the text
    std::vector<size_t> offsets_;  // of each string and word, in order, its offset in the text
    std::map<std::string, Value> values_;
};

inline void put(uint8_t* at, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t get(const uint8_t* at, uint32_t size, bool isSigned) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= uint64_t{at[i]} << (8 * i);
    if (isSigned && size < 8 && (value >> (8 * size - 1)) != 0) value |= ~uint64_t{0} << (8 * size);
    return value;
}

// The input record built from the fields; buffers asked for are made and their addresses stored.
struct Built {
    std::vector<uint8_t> in;
    std::vector<std::pair<std::string, std::unique_ptr<std::vector<uint8_t>>>> buffers;
};

// The names of the input record's fields, for a message.
inline std::string inputFields(const CodeRecord& code) {
    std::string out;
    for (uint32_t i = 0; i < code.fields->inCount; ++i)
        out += std::string(i ? ", " : "") + code.fields->in[i].name;
    return out.empty() ? "none" : out;
}

// Every code by name, in the order of its interface's table: each found by findCode (a code without
// field tables could not be called), the codes of "brannic_vexak" first.
inline std::vector<CodeRecord> allCodes() {
    std::vector<CodeRecord> out;
    const auto add = [&out](const auto& table) {
        for (const auto& info : table)
            if (const auto code = findCode(info.name)) out.push_back(*code);
    };
    add(io::kCodes_vexak);
    add(io::kCodes_atomickovaddkwqt);
    return out;
}

// A field's type as help shows it: "32-bit unsigned", "8-bit signed, a list of 3".
inline std::string typeOf(const io::tFieldInfo& field) {
    std::string text = std::to_string(field.size * 8) + "-bit " + (field.isSigned ? "signed" : "unsigned");
    if (field.count > 1) text += ", a list of " + std::to_string(field.count);
    return text;
}

// call list: every code with its interface and its input record's fields, as text.
inline std::string listing() {
    const std::vector<CodeRecord> codes = allCodes();
    std::string out = std::to_string(codes.size()) +
                      " ioctl codes, each with its input fields (call help NAME shows a code's records):\n";
    for (size_t i = 0; i < codes.size(); ++i) {
        const CodeRecord& code = codes[i];
        if (i == 0 || code.onVexak != codes[i - 1].onVexak) out += std::string("on \"") + interfaceOf(code) + "\":\n";
        out += std::string("  ") + code.info->name + ": " + inputFields(code) + "\n";
    }
    return out;
}

// call list --json: the same as the members of a document.
inline nlohmann::ordered_json listingJson() {
    nlohmann::ordered_json codes = nlohmann::ordered_json::array();
    for (const CodeRecord& code : allCodes()) {
        nlohmann::ordered_json input = nlohmann::ordered_json::array();
        for (uint32_t f = 0; f < code.fields->inCount; ++f) input.push_back(code.fields->in[f].name);
        codes.push_back({{"name", code.info->name},
                         {"code", code.info->code},
                         {"interface", interfaceOf(code)},
                         {"input", std::move(input)}});
    }
    return {{"codes", std::move(codes)}};
}

// call help NAME: the code's two records, each field with its offset and type, as text.
inline std::string describeCode(const CodeRecord& code) {
    const auto record = [&](const char* title, const io::tFieldInfo* fields, uint32_t count, uint32_t size) {
        std::string out = std::string(title) + " record, " + std::to_string(size) + " byte(s):" +
                          (count == 0 ? " no fields\n" : "\n");
        for (uint32_t f = 0; f < count; ++f) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-32s at %3u, %s\n", fields[f].name, fields[f].offset,
                          typeOf(fields[f]).c_str());
            out += line;
        }
        return out;
    };
    char head[160];
    std::snprintf(head, sizeof head, "%s (0x%08" PRIX32 ") on %s\n", code.info->name, code.info->code,
                  interfaceOf(code));
    return head + record("input", code.fields->in, code.fields->inCount, code.info->inSize) +
           record("reply", code.fields->out, code.fields->outCount, code.info->outSize);
}

// call help NAME --json: the same as the members of a document.
inline nlohmann::ordered_json describeCodeJson(const CodeRecord& code) {
    const auto record = [](const io::tFieldInfo* fields, uint32_t count, uint32_t size) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (uint32_t f = 0; f < count; ++f)
            list.push_back({{"name", fields[f].name},
                            {"offset", fields[f].offset},
                            {"bits", fields[f].size * 8},
                            {"signed", fields[f].isSigned},
                            {"count", fields[f].count}});
        return nlohmann::ordered_json{{"bytes", size}, {"fields", std::move(list)}};
    };
    return {{"name", code.info->name},
            {"code", code.info->code},
            {"interface", interfaceOf(code)},
            {"input", record(code.fields->in, code.fields->inCount, code.info->inSize)},
            {"reply", record(code.fields->out, code.fields->outCount, code.info->outSize)}};
}

// Puts one number into an element of the field, or says why it does not fit.
inline bool putNumber(uint8_t* at, const io::tFieldInfo& field, const std::string& name,
                      const simnumbers::Integer& number, std::string& error) {
    if (!simnumbers::fits(number, field.size, field.isSigned)) {
        error = "'" + name + "' is " + (field.size == 1 ? "an " : "a ") + std::to_string(field.size * 8) + "-bit " +
                (field.isSigned ? "signed" : "unsigned") + " field: " + (number.negative ? "-" : "") +
                std::to_string(number.magnitude) + " is out of its range, " +
                simnumbers::range(field.size, field.isSigned);
        return false;
    }
    put(at, simnumbers::bits(number), field.size);
    return true;
}

inline bool build(const CodeRecord& code, const std::map<std::string, Value>& values, Built& built,
                  std::string& error) {
    built.in.assign(code.info->inSize, 0);
    for (const auto& [name, value] : values) {
        const io::tFieldInfo* field = nullptr;
        for (uint32_t i = 0; i < code.fields->inCount; ++i)
            if (name == code.fields->in[i].name) field = &code.fields->in[i];
        if (field == nullptr) {
            error = "the input record of " + std::string(code.info->name) + " has no field " +
                    simtext::quoted(name) + "; its fields: " + inputFields(code);
            return false;
        }
        uint8_t* at = built.in.data() + field->offset;
        const std::string elements =
            std::to_string(field->count) + (field->count == 1 ? " element" : " elements");
        if (value.kind == Value::kText) {
            error = "'" + name + "' takes " + (field->count == 1 ? "a number" : "a list of numbers") +
                    ", not a string (" + simtext::quoted(value.text, '"') + "); write a number without quotes, decimal or 0x " +
                    "hexadecimal";
            return false;
        }
        if (value.kind == Value::kBuffer) {
            if (field->size != 8 || field->count != 1) {
                error = "'" + name + "' is not an address";
                return false;
            }
            auto bytes = std::make_unique<std::vector<uint8_t>>(value.number.magnitude, 0);
            put(at, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes->data())), 8);
            built.buffers.emplace_back(name, std::move(bytes));
        } else if ((value.kind == Value::kList) != (field->count > 1)) {
            error = field->count == 1 ? "'" + name + "' takes one number, not a list"
                                      : "'" + name + "' holds " + elements + ": give them as a list";
            return false;
        } else if (value.kind == Value::kList) {
            // Every element is given: a short list would leave the rest zero without a word.
            if (value.list.size() != field->count) {
                error = "'" + name + "' holds " + elements + ", not " + std::to_string(value.list.size());
                return false;
            }
            for (size_t i = 0; i < value.list.size(); ++i)
                if (!putNumber(at + i * field->size, *field, name + "[" + std::to_string(i) + "]", value.list[i],
                               error))
                    return false;
        } else if (!putNumber(at, *field, name, value.number, error)) {
            return false;
        }
    }
    return true;
}

// The status word of a reply record, when the record has one.
inline std::optional<int64_t> replyStatus(const CodeRecord& code, const std::vector<uint8_t>& record) {
    for (uint32_t i = 0; i < code.fields->outCount; ++i) {
        const io::tFieldInfo& f = code.fields->out[i];
        if (f.name != nullptr && std::strcmp(f.name, "status") == 0 && f.count == 1 &&
            f.offset + f.size <= record.size())
            return static_cast<int64_t>(get(record.data() + f.offset, f.size, f.isSigned));
    }
    return std::nullopt;
}

// A field's elements as they are in the record: each read with the field's width and sign.
inline std::vector<uint64_t> elementsOf(const io::tFieldInfo& f, const std::vector<uint8_t>& record) {
    std::vector<uint64_t> out;
    for (uint32_t e = 0; e < f.count; ++e) out.push_back(get(record.data() + f.offset + e * f.size, f.size, f.isSigned));
    return out;
}

// Whether the record holds the whole field.
inline bool holds(const io::tFieldInfo& f, const std::vector<uint8_t>& record) {
    return f.name != nullptr && f.offset + f.size * f.count <= record.size();
}

// The reply record's fields as "name = value" lines.
inline std::string describe(const io::tFieldInfo* fields, uint32_t count, const std::vector<uint8_t>& record) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        const io::tFieldInfo& f = fields[i];
        if (!holds(f, record)) continue;
        std::string text;
        const std::vector<uint64_t> elements = elementsOf(f, record);
        for (size_t e = 0; e < elements.size(); ++e)
            text += (e ? "," : "") + (f.isSigned ? std::to_string(static_cast<int64_t>(elements[e]))
                                                : std::to_string(elements[e]));
        // A status word other than success says what it means.
        const bool status = f.count == 1 && std::strcmp(f.name, "status") == 0 && elements[0] != 0;
        if (status) text += " (" + std::string(simstatus::meaning(static_cast<int64_t>(elements[0]))) + ")";
        out += std::string("  ") + f.name + " = " + (f.count > 1 ? "[" + text + "]" : text) + "\n";
    }
    return out;
}

// The reply record's fields as one JSON object: a number each, a list of numbers for an array.
inline nlohmann::ordered_json describeJson(const io::tFieldInfo* fields, uint32_t count,
                                           const std::vector<uint8_t>& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (uint32_t i = 0; i < count; ++i) {
        const io::tFieldInfo& f = fields[i];
        if (!holds(f, record)) continue;
        nlohmann::ordered_json elements = nlohmann::ordered_json::array();
        for (const uint64_t v : elementsOf(f, record)) {
            if (f.isSigned)
                elements.push_back(static_cast<int64_t>(v));
            else
                elements.push_back(v);
        }
        out[f.name] = f.count > 1 ? elements : elements[0];
    }
    return out;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace ioctlcall
