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

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_fields.h"
#include "tools/vexak-sim/numbers.h"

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

// Flat JSON objects of numbers, strings and number lists; nested objects become dotted names.
class JsonFields {
  public:
    bool parse(const std::string& text, std::string& error) {
        text_ = text;
        at_ = 0;
        if (!object("", error)) return false;
        skip();
        if (at_ != text_.size()) return fail("text after the record", error);
        return true;
    }
    const std::map<std::string, Value>& values() const { return values_; }

  private:
    bool fail(const std::string& why, std::string& error) {
        error = why + " (at offset " + std::to_string(at_) + " of the JSON)";
        return false;
    }
    void skip() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool take(char c) {
        skip();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool string(std::string& out, std::string& error) {
        if (!take('"')) return fail("expected a string", error);
        out.clear();
        while (at_ < text_.size() && text_[at_] != '"') out += text_[at_++];
        if (at_ >= text_.size()) return fail("unterminated string", error);
        ++at_;
        return true;
    }
    bool scalar(Value& value, std::string& error) {
        skip();
        const size_t start = at_;
        std::string text;
        if (at_ < text_.size() && text_[at_] == '"') {
            if (!string(text, error)) return false;
        } else {
            // Everything a number could be taken for, so that "1.5", "1e3" and "true" are refused whole.
            while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                          text_[at_] == '-' || text_[at_] == '+' || text_[at_] == '.'))
                text += text_[at_++];
            if (text.empty()) return fail("expected a number", error);
        }
        std::string why;
        if (text_[start] == '"') {
            // A string is a buffer request, or nothing a field takes: build() says which field wanted what.
            if (text.rfind("buffer:", 0) != 0) {
                value.kind = Value::kText;
                value.text = text;
                return true;
            }
            value.kind = Value::kBuffer;
            const std::string size = text.substr(7);
            if (!simnumbers::parse(size, value.number, why) || value.number.negative ||
                value.number.magnitude > kMaxBufferBytes) {
                at_ = start;
                return fail("'" + text + "': a buffer's size is 0 to " + std::to_string(kMaxBufferBytes) +
                                " bytes, in decimal or 0x hexadecimal",
                            error);
            }
            return true;
        }
        if (!simnumbers::parse(text, value.number, why)) {
            at_ = start;
            return fail(why, error);
        }
        return true;
    }
    bool object(const std::string& prefix, std::string& error) {
        if (!take('{')) return fail("expected '{'", error);
        if (take('}')) return true;
        do {
            std::string key;
            if (!string(key, error)) return false;
            if (!take(':')) return fail("expected ':'", error);
            skip();
            const std::string name = prefix + key;
            // A field given twice would leave one of its values unused, whichever won.
            if (values_.count(name) != 0) return fail("'" + name + "' is given twice", error);
            if (at_ < text_.size() && text_[at_] == '{') {
                if (!object(name + ".", error)) return false;
            } else if (take('[')) {
                Value value;
                value.kind = Value::kList;
                if (!take(']')) {
                    do {
                        Value item;
                        if (!scalar(item, error)) return false;
                        if (item.kind != Value::kNumber) return fail("'" + name + "' is a list of numbers", error);
                        value.list.push_back(item.number);
                    } while (take(','));
                    if (!take(']')) return fail("expected ']'", error);
                }
                values_[name] = value;
            } else {
                Value value;
                if (!scalar(value, error)) return false;
                values_[name] = value;
            }
        } while (take(','));
        if (!take('}')) return fail("expected '}'", error);
        return true;
    }

    std::string text_;
    size_t at_ = 0;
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

// call list: every code with its interface and its input record's fields, as text or as JSON members.
inline std::string listing(bool json) {
    const std::vector<CodeRecord> codes = allCodes();
    std::string out = json ? "\"codes\":[" : std::to_string(codes.size()) +
                                                   " ioctl codes, each with its input fields (call help NAME "
                                                   "shows a code's records):\n";
    for (size_t i = 0; i < codes.size(); ++i) {
        const CodeRecord& code = codes[i];
        if (json) {
            out += std::string(i ? "," : "") + "{\"name\":\"" + code.info->name + "\",\"code\":" +
                   std::to_string(code.info->code) + ",\"interface\":\"" + interfaceOf(code) + "\",\"input\":[";
            for (uint32_t f = 0; f < code.fields->inCount; ++f)
                out += std::string(f ? "," : "") + "\"" + code.fields->in[f].name + "\"";
            out += "]}";
        } else {
            if (i == 0 || code.onVexak != codes[i - 1].onVexak) out += std::string("on \"") + interfaceOf(code) + "\":\n";
            out += std::string("  ") + code.info->name + ": " + inputFields(code) + "\n";
        }
    }
    return json ? out + "]" : out;
}

// call help NAME: the code's two records, each field with its offset and type, as text or as JSON
// members.
inline std::string describeCode(const CodeRecord& code, bool json) {
    const auto record = [&](const char* title, const io::tFieldInfo* fields, uint32_t count, uint32_t size) {
        std::string out = json ? std::string("\"") + title + "\":{\"bytes\":" + std::to_string(size) + ",\"fields\":["
                               : std::string(title) + " record, " + std::to_string(size) + " byte(s):" +
                                     (count == 0 ? " no fields\n" : "\n");
        for (uint32_t f = 0; f < count; ++f) {
            const io::tFieldInfo& field = fields[f];
            if (json) {
                out += std::string(f ? "," : "") + "{\"name\":\"" + field.name + "\",\"offset\":" +
                       std::to_string(field.offset) + ",\"bits\":" + std::to_string(field.size * 8) +
                       ",\"signed\":" + (field.isSigned ? "true" : "false") +
                       ",\"count\":" + std::to_string(field.count) + "}";
            } else {
                char line[160];
                std::snprintf(line, sizeof line, "  %-32s at %3u, %s\n", field.name, field.offset,
                              typeOf(field).c_str());
                out += line;
            }
        }
        return json ? out + "]}" : out;
    };
    char head[160];
    std::snprintf(head, sizeof head, "%s (0x%08" PRIX32 ") on %s\n", code.info->name, code.info->code,
                  interfaceOf(code));
    if (json)
        return std::string("\"name\":\"") + code.info->name + "\",\"code\":" + std::to_string(code.info->code) +
               ",\"interface\":\"" + interfaceOf(code) + "\"," +
               record("input", code.fields->in, code.fields->inCount, code.info->inSize) + "," +
               record("reply", code.fields->out, code.fields->outCount, code.info->outSize);
    return head + record("input", code.fields->in, code.fields->inCount, code.info->inSize) +
           record("reply", code.fields->out, code.fields->outCount, code.info->outSize);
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
            error = "the input record of " + std::string(code.info->name) + " has no field '" + name +
                    "'; its fields: " + inputFields(code);
            return false;
        }
        uint8_t* at = built.in.data() + field->offset;
        const std::string elements =
            std::to_string(field->count) + (field->count == 1 ? " element" : " elements");
        if (value.kind == Value::kText) {
            error = "'" + name + "' takes " + (field->count == 1 ? "a number" : "a list of numbers") +
                    ", not a string (\"" + value.text + "\"); write a number without quotes, decimal or 0x " +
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
            if (value.list.size() > field->count) {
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

// "name = value" lines, or one JSON object with the reply record's fields.
inline std::string describe(const io::tFieldInfo* fields, uint32_t count, const std::vector<uint8_t>& record,
                            bool json) {
    std::string out = json ? "{" : "";
    for (uint32_t i = 0; i < count; ++i) {
        const io::tFieldInfo& f = fields[i];
        if (f.name == nullptr || f.offset + f.size * f.count > record.size()) continue;
        std::string text;
        if (f.count > 1) text += "[";
        for (uint32_t e = 0; e < f.count; ++e) {
            const uint64_t v = get(record.data() + f.offset + e * f.size, f.size, f.isSigned);
            if (e) text += ",";
            text += f.isSigned ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
        }
        if (f.count > 1) text += "]";
        if (json) {
            out += std::string(i ? "," : "") + "\"" + f.name + "\":" + text;
        } else {
            out += std::string("  ") + f.name + " = " + text + "\n";
        }
    }
    if (json) out += "}";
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
