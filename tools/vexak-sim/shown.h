// What the user typed, echoed in a message: every byte visible and the message one line, however the
// value was made. Control characters, DEL and bytes that are not UTF-8 are written as C escapes (a
// backslash as two), and a long value is cut, its length given, so that a 100 KB value does not bury the
// reason.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace simtext {

// Longer values are cut to about this many bytes.
constexpr size_t kShownBytes = 64;

// The length of the UTF-8 sequence at text[at] (1 to 4), or 0 when the bytes there are not one.
inline size_t utf8Sequence(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned long point = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not UTF-8.
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// text with control characters, DEL and bytes that are not UTF-8 escaped; a backslash too when
// backslashes is set (a value's own, so that an escape cannot be taken for what was typed).
inline std::string escaped(const std::string& text, bool backslashes = true) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Sequence(text, at);
        if (length > 1) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
        if (c == '\\' && backslashes) {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The byte where a character begins at or before at: a cut never splits a character.
inline size_t characterStart(const std::string& text, size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// Whether a value is long enough to be cut where a message shows it.
inline bool isLong(const std::string& value) {
    return value.size() > kShownBytes + 16;
}

// A value in quotes for a message: 'grovan\x01', or 'fffff...' (100000 bytes) when long.
inline std::string quoted(const std::string& value, char mark = '\'') {
    const std::string q(1, mark);
    if (!isLong(value)) return q + escaped(value) + q;
    // Cut where a character begins, never within one.
    const size_t cut = characterStart(value, kShownBytes);
    return q + escaped(value.substr(0, cut)) + "..." + q + " (" + std::to_string(value.size()) + " bytes)";
}

// A path the user gave, shown in a message: escaped, and a long one cut in the middle, so that both where
// it begins and the file it ends in stay readable ("/tmp/ddd...ddd/eeprom.img"); the caller says the length.
inline std::string cutPath(const std::string& path) {
    if (!isLong(path)) return escaped(path, false);
    const size_t head = characterStart(path, kShownBytes / 2);
    const size_t tail = characterStart(path, path.size() - kShownBytes / 2);
    return escaped(path.substr(0, head), false) + "..." + escaped(path.substr(tail), false);
}

// A path a message names beside other words: as cutPath shows it, and a cut one's length after it,
// "/tmp/ddd...ddd/state (312 bytes)".
inline std::string cutPathWithLength(const std::string& path) {
    return cutPath(path) + (isLong(path) ? " (" + std::to_string(path.size()) + " bytes)" : "");
}

// A file named within parentheses of a message, "(DIR/eeprom.img)": its path as cutPath shows it, and a
// cut one's length beside it, "(/tmp/ddd...ddd/eeprom.img, 312 bytes)".
inline std::string fileInParentheses(const std::string& path) {
    return "(" + cutPath(path) + (isLong(path) ? ", " + std::to_string(path.size()) + " bytes" : "") + ")";
}

// A word of a command the user is told to run, as a POSIX shell reads it back whole when the line is
// pasted: bare when it holds only characters no shell treats specially, else in single quotes (a quote
// within as '\''). Bytes a message escapes (control characters, bytes that are not UTF-8) are written as
// printf's octal escapes, "$(printf '...')", so that the line stays one line; the substitution drops
// trailing line feeds, so a caller whose word may end in one adds what keeps it (a folder's "/.").
// Never cut: a cut word names something else.
inline std::string shellWord(const std::string& word) {
    const auto plain = [](unsigned char c) {
        return std::isalnum(c) || (c != '\0' && std::strchr("_-./:,+=@%", c) != nullptr);
    };
    bool bare = !word.empty() && word[0] != '~';
    for (const char c : word) bare = bare && plain(static_cast<unsigned char>(c));
    if (bare) return word;
    const bool visible = escaped(word, false) == word;
    std::string out;
    for (size_t at = 0; at < word.size();) {
        const size_t length = utf8Sequence(word, at);
        const unsigned char c = static_cast<unsigned char>(word[at]);
        if (length > 1) {
            out.append(word, at, length);
            at += length;
            continue;
        }
        ++at;
        if (c == '\'') {
            out += "'\\''";
        } else if (visible) {
            out += static_cast<char>(c);
        } else if (c == '\\' || c == '%') {
            out += c == '\\' ? "\\\\" : "%%";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            char code[8];
            std::snprintf(code, sizeof code, "\\%03o", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return visible ? "'" + out + "'" : "\"$(printf '" + out + "')\"";
}

// The first word of a command the user is told to run: as shellWord, and quoted also where it holds '=',
// which a shell reads there as an assignment ("vx=1 help" sets vx and runs the shell's own help).
inline std::string commandWord(const std::string& word) {
    const std::string shown = shellWord(word);
    return shown == word && word.find('=') != std::string::npos ? "'" + word + "'" : shown;
}

// message with path, wherever it names it, cut as cutPath cuts it (as it is when path is not long).
inline std::string eachPathCut(const std::string& message, const std::string& path) {
    if (!isLong(path)) return message;
    std::string out;
    for (size_t at = 0;;) {
        const size_t found = message.find(path, at);
        out += message.substr(at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        out += cutPath(path);
        at = found + path.size();
    }
    return out;
}

// A message of the host platform that names path (the state folder, or a file in it) as it is: each time
// cut in the middle, and its length said once at the end.
inline std::string withPathCut(const std::string& message, const std::string& path) {
    if (!isLong(path) || message.find(path) == std::string::npos) return message;
    return eachPathCut(message, path) + " (the path " + cutPath(path) + " is " + std::to_string(path.size()) +
           " bytes long)";
}

}  // namespace simtext
