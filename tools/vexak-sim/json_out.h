// vexak-sim's output with --json: exactly one JSON document on standard output, however the program
// ends. A command hands its document to emit(); what came before it (a head cabled for the command, the
// errors that were met) is folded into that document, and a run that ends with none (a usage error, a
// failure before the command could report) gets one from finish() with its errors and exit code.
// Without --json, errors go to standard error as text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vexak-sim/shown.h"

namespace jsonout {

// A document's members keep the order they are added in: readers and tests see them as they always were.
using Json = nlohmann::ordered_json;

// The document as one line of text. Bytes that are not UTF-8 (a path or a name as the user gave it) are
// replaced, so that the text is always a document a JSON reader takes.
inline std::string text(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct State {
    bool enabled = false;
    bool emitted = false;
    Json members = Json::object();  // for the document to come, ahead of the command's own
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
inline void addMember(const std::string& name, Json value) {
    state().members[name] = std::move(value);
}

// An error, for the document's "errors" with --json, else for standard error ("vexak-sim CONTEXT: ...").
// Whatever a message echoes, it stays one line of visible text.
inline void complain(const std::string& context, const std::string& message) {
    State& s = state();
    const std::string line = simtext::escaped(context.empty() ? message : context + ": " + message, false);
    if (s.enabled && !s.emitted) {
        s.errors.push_back(line);
        return;
    }
    std::fprintf(stderr, "vexak-sim%s%s\n", context.empty() ? ": " : " ", line.c_str());
}

// Prints the command's document (a JSON object) with what came before it folded in.
inline void emit(const Json& document) {
    State& s = state();
    Json out = s.members;
    if (!s.errors.empty()) out["errors"] = s.errors;
    for (const auto& [name, value] : document.items()) out[name] = value;
    std::puts(text(out).c_str());
    std::fflush(stdout);
    s.emitted = true;
    s.members = Json::object();
    s.errors.clear();
}

// Records that a command printed its document itself.
inline void emitted() {
    state().emitted = true;
}

// The program's exit: with --json and no document yet, one with the errors and the exit code.
inline int finish(int exitCode) {
    if (state().enabled && !state().emitted) emit(Json{{"exitCode", exitCode}});
    return exitCode;
}

}  // namespace jsonout
