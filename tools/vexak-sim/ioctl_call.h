// vexak-sim call: any ioctl code of "brannic_vexak" or "brannic_atomickovaddkwqt" by name, its input
// record built from JSON fields ({"count": 3, "flashId": {"port": 0}} or dotted names), the reply record
// printed field by field. A field given as "buffer:N" points at N zeroed bytes of user memory, printed
// in hexadecimal after the call. Header-only, so the tests use the same parser and printer.
#pragma once

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_fields.h"

namespace ioctlcall {

namespace io = nVEXAK000::nIoctl;

struct CodeRecord {
    const io::tCodeInfo* info = nullptr;
    const io::tRecordInfo* fields = nullptr;
    bool onVexak = true;
};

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

// A value of the JSON input: a number, a "buffer:N" request, or a list of numbers.
struct Value {
    bool isBuffer = false;
    uint64_t number = 0;
    std::vector<uint64_t> list;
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
        error = why + " at offset " + std::to_string(at_);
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
    bool number(const std::string& token, uint64_t& out) {
        if (token.empty()) return false;
        char* end = nullptr;
        const bool negative = token[0] == '-';
        if (negative) {
            out = static_cast<uint64_t>(std::strtoll(token.c_str(), &end, 0));
        } else {
            out = std::strtoull(token.c_str(), &end, 0);
        }
        return end != nullptr && *end == '\0';
    }
    bool scalar(Value& value, std::string& error) {
        skip();
        if (at_ < text_.size() && text_[at_] == '"') {
            std::string text;
            if (!string(text, error)) return false;
            if (text.rfind("buffer:", 0) == 0) {
                value.isBuffer = true;
                if (!number(text.substr(7), value.number)) return fail("bad buffer size", error);
                return true;
            }
            if (!number(text, value.number)) return fail("'" + text + "' is not a number", error);
            return true;
        }
        std::string token;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                                      text_[at_] == '+'))
            token += text_[at_++];
        if (token == "true" || token == "false") {
            value.number = token == "true";
            return true;
        }
        if (!number(token, value.number)) return fail("expected a number", error);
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
            if (at_ < text_.size() && text_[at_] == '{') {
                if (!object(name + ".", error)) return false;
            } else if (take('[')) {
                Value value;
                if (!take(']')) {
                    do {
                        Value item;
                        if (!scalar(item, error)) return false;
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

inline bool build(const CodeRecord& code, const std::map<std::string, Value>& values, Built& built,
                  std::string& error) {
    built.in.assign(code.info->inSize, 0);
    for (const auto& [name, value] : values) {
        const io::tFieldInfo* field = nullptr;
        for (uint32_t i = 0; i < code.fields->inCount; ++i)
            if (name == code.fields->in[i].name) field = &code.fields->in[i];
        if (field == nullptr) {
            error = "the input record of " + std::string(code.info->name) + " has no field '" + name + "'";
            return false;
        }
        uint8_t* at = built.in.data() + field->offset;
        if (value.isBuffer) {
            if (field->size != 8 || field->count != 1) {
                error = "'" + name + "' is not an address";
                return false;
            }
            auto bytes = std::make_unique<std::vector<uint8_t>>(value.number, 0);
            put(at, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes->data())), 8);
            built.buffers.emplace_back(name, std::move(bytes));
        } else if (!value.list.empty()) {
            if (value.list.size() > field->count) {
                error = "'" + name + "' holds " + std::to_string(field->count) + " elements";
                return false;
            }
            for (size_t i = 0; i < value.list.size(); ++i) put(at + i * field->size, value.list[i], field->size);
        } else {
            put(at, value.number, field->size);
        }
    }
    return true;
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
