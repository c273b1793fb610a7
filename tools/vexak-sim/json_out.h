// vexak-sim's output with --json: exactly one JSON document on standard output, however the program
// ends. A command hands its document to emit(); what came before it (a head cabled for the command, the
// errors that were met) is folded into that document, and a run that ends with none (a usage error, a
// failure before the command could report) gets one from finish() with its errors and exit code.
// Without --json, errors go to standard error as text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace jsonout {

inline std::string escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

inline std::string quote(const std::string& text) {
    return "\"" + escape(text) + "\"";
}

struct State {
    bool enabled = false;
    bool emitted = false;
    std::string members;  // "\"name\":value" pairs for the document to come
    std::vector<std::string> errors;
};

inline State& state() {
    static State s;
    return s;
}

inline void enable(bool on) {
    state().enabled = on;
}

inline bool enabled() {
    return state().enabled;
}

// A member of the document to come, ahead of the command's own.
inline void addMember(const std::string& name, const std::string& value) {
    State& s = state();
    s.members += (s.members.empty() ? "" : ",") + quote(name) + ":" + value;
}

// An error, for the document's "errors" with --json, else for standard error ("vexak-sim CONTEXT: ...").
inline void complain(const std::string& context, const std::string& message) {
    State& s = state();
    if (s.enabled && !s.emitted) {
        s.errors.push_back(context.empty() ? message : context + ": " + message);
        return;
    }
    std::fprintf(stderr, "vexak-sim%s%s: %s\n", context.empty() ? "" : " ", context.c_str(), message.c_str());
}

// Prints the command's document (a JSON object) with what came before it folded in.
inline void emit(std::string document) {
    State& s = state();
    std::string before = s.members;
    if (!s.errors.empty()) {
        before += std::string(before.empty() ? "" : ",") + "\"errors\":[";
        for (size_t i = 0; i < s.errors.size(); ++i) before += (i ? "," : "") + quote(s.errors[i]);
        before += "]";
    }
    if (!before.empty() && !document.empty() && document[0] == '{') {
        const bool emptyObject = document.find_first_not_of(" \t\n", 1) == document.find('}');
        document.insert(1, before + (emptyObject ? "" : ","));
    }
    std::puts(document.c_str());
    std::fflush(stdout);
    s.emitted = true;
    s.members.clear();
    s.errors.clear();
}

// Records that a command printed its document itself.
inline void emitted() {
    state().emitted = true;
}

// The program's exit: with --json and no document yet, one with the errors and the exit code.
inline int finish(int exitCode) {
    if (state().enabled && !state().emitted) emit("{\"exitCode\":" + std::to_string(exitCode) + "}");
    return exitCode;
}

}  // namespace jsonout
