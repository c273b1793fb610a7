#!/usr/bin/env python3
"""Builds the table of the driver's status codes and their meanings from their definitions in core/.

Reads every .h and .cpp under the core folder and writes one header (host programs only: the kernel-ready
object never carries the texts) with, for each status code, its value, its meaning and the constants
that define it. A status code is a signed integer constant named k... whose value is an error of five or
more digits (-10000 and below) or, named as a status or warning, a warning of that size. Its value is a
number, static_cast<i32>(0x...u), instrumentCode(0x...u) or another such constant (an alias, which takes
its meaning from the constant it names).

The meaning is the comment beside the definition (or the comment lines right above it), without a
leading copy of the value ("-52003: ", "0xBFFA9178"). Every definition that is not an alias must have
one: the build fails otherwise, and also on a status-like definition this script cannot read, so that
the table cannot drift from the code sets.

A value defined in several places takes the meanings of its definitions in the platform's code sets
(core/platform/codes/) if it has any there, else those in the other code headers (*_codes.h), else all
of them; distinct meanings are joined with "; or ".

usage: statusgen.py CORE_FOLDER OUT_HEADER
Python 3 standard library only.
"""

import os
import re
import sys

SIGNED_TYPES = r"(?:i32|i64|int32_t|int64_t|int|long)"
DEFINITION = re.compile(
    r"\b(?:static\s+|inline\s+)*constexpr\s+(?:static\s+|inline\s+)*" + SIGNED_TYPES + r"\s+(k\w+)\s*=\s*([^;{}]+);"
)
NUMBER = re.compile(r"^(-?)\s*(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*$")
CAST = re.compile(r"^static_cast<\s*(?:i32|int32_t)\s*>\s*\(\s*(0[xX][0-9A-Fa-f]+)[uU]?\s*\)$")
INSTRUMENT = re.compile(r"^(?:\w+::)*instrumentCode\s*\(\s*(0[xX][0-9A-Fa-f]+)[uU]?\s*\)$")
ALIAS = re.compile(r"^((?:\w+::)*)(k\w+)$")
# What a line that defines a status-like constant looks like, however it is written: each such line must
# hold a definition that DEFINITION reads, so that no code escapes the table by its spelling.
STATUS_LIKE = re.compile(r"\bk\w+\s*=\s*(?:-\s*\d{5,}|static_cast<\s*(?:i32|int32_t)\s*>\s*\(\s*0[xX][89A-Fa-f]|"
                         r"(?:\w+::)*instrumentCode\s*\()")
# A comment that only repeats the value: "-52018", "0xBFFA9178", "-52003: ..." (the rest is the meaning).
VALUE_PREFIX = re.compile(r"^(?:-?\d+|0[xX][0-9A-Fa-f]+)\s*(?::\s*|$)")
SMALLEST = 10000


class Definition:
    def __init__(self, path, line, scope, name, expression, comment):
        self.path = path  # relative to the core folder's parent ("core/platform/codes/platform_codes.h")
        self.line = line
        self.scope = scope  # the namespaces and classes around it, "a::b"
        self.name = name
        self.expression = expression
        self.comment = comment
        self.value = None
        self.alias = None  # the qualified name an alias refers to

    @property
    def qualified(self):
        return self.scope + "::" + self.name if self.scope else self.name

    @property
    def where(self):
        return "%s:%d" % (self.path, self.line)


def blank_comments(text):
    """The text with comments and string literals replaced by spaces (line breaks kept)."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def scopes_at(code):
    """For each offset of code (comments blanked), the scope ("a::b") of the namespaces and classes open
    there, as a function of the offset."""
    marks = []  # (offset, scope) at every brace
    stack = []
    last = 0  # where the text before the next brace starts
    for m in re.finditer(r"[{};]", code):
        ch = m.group()
        if ch == "{":
            head = code[last:m.start()]
            named = re.search(r"\b(?:namespace|class|struct|union)\s+([A-Za-z_][\w:]*)[^;()]*$", head)
            if named and not re.search(r"\benum\b", head):
                stack.append(named.group(1))
            elif re.search(r"\bnamespace\s*$", head):
                stack.append("")  # an anonymous namespace
            else:
                stack.append(None)
            marks.append((m.end(), "::".join(s for s in stack if s)))
        elif ch == "}":
            if stack:
                stack.pop()
            marks.append((m.end(), "::".join(s for s in stack if s)))
        last = m.end()

    def scope(offset):
        current = ""
        for at, s in marks:
            if at > offset:
                break
            current = s
        return current

    return scope


def comment_of(lines, first, last):
    """The comment of a definition on lines first..last (0-based): the one after it on its last line,
    else (or when that only repeats the value) the comment lines right above it."""
    tail = lines[last]
    semicolon = tail.find(";")
    at = tail.find("//", semicolon if semicolon >= 0 else 0)
    if at >= 0 and meaning_of(tail[at + 2:]):
        return tail[at + 2:].strip()
    above = []
    i = first - 1
    while i >= 0 and lines[i].strip().startswith("//"):
        above.insert(0, lines[i].strip()[2:].strip())
        i -= 1
    return " ".join(above).strip()


def meaning_of(comment):
    """The meaning a comment gives: without a leading copy of the value, its first letter in lower case
    (unless the word is an abbreviation), without a closing full stop; "" when nothing is left."""
    text = " ".join(comment.split())
    text = VALUE_PREFIX.sub("", text, count=1).strip()
    if not re.search(r"[A-Za-z]", text):
        return ""
    if len(text) > 1 and text[0].isupper() and not text[1].isupper():
        text = text[0].lower() + text[1:]
    return text[:-1] if text.endswith(".") else text


def read_file(path, relative):
    """The definitions of one source, and the lines that look like status codes but hold none it reads."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    code = blank_comments(text)
    lines = text.split("\n")
    scope = scopes_at(code)
    found = []
    lines_read = set()
    for m in DEFINITION.finditer(code):
        first = code.count("\n", 0, m.start())
        last = code.count("\n", 0, m.end())
        expression = " ".join(m.group(2).split())
        found.append(Definition(relative, first + 1, scope(m.start()), m.group(1), expression,
                                comment_of(lines, first, last)))
        lines_read.update(range(first, last + 1))
    unread = []
    for number, line in enumerate(code.split("\n")):
        if STATUS_LIKE.search(line) and number not in lines_read:
            unread.append("%s:%d: a status-like constant statusgen cannot read: %s" %
                          (relative, number + 1, lines[number].strip()))
    return found, unread


def evaluate(definition):
    """Sets the value of a definition written as a number or a cast; sets alias for a name. False for
    anything else."""
    e = definition.expression
    m = NUMBER.match(e)
    if m:
        definition.value = int(m.group(2), 0) * (-1 if m.group(1) else 1)
        return True
    m = CAST.match(e) or INSTRUMENT.match(e)
    if m:
        value = int(m.group(1), 16) & 0xFFFFFFFF
        definition.value = value - (1 << 32) if value & 0x80000000 else value
        return True
    m = ALIAS.match(e)
    if m:
        definition.alias = m.group(1) + m.group(2)
        return True
    return False


def resolve(definition, definitions, seen=()):
    """The value an alias names, or None when no definition matches its name."""
    if definition.value is not None:
        return definition.value
    if definition.alias is None or definition in seen:
        return None
    parts = definition.alias.split("::")
    name, qualifier = parts[-1], parts[:-1]
    candidates = []
    for other in definitions:
        if other is definition or other.name != name:
            continue
        scope = other.scope.split("::") if other.scope else []
        if qualifier and scope[len(scope) - len(qualifier):] != qualifier:
            continue
        # An unqualified name is one of its own scope or an enclosing one.
        if not qualifier and not (definition.scope + "::").startswith(other.scope + "::" if other.scope else ""):
            continue
        candidates.append(other)
    values = {resolve(c, definitions, seen + (definition,)) for c in candidates} - {None}
    return values.pop() if len(values) == 1 else None


def is_status(definition):
    v = definition.value
    if v is None:
        return False
    if v <= -SMALLEST:
        return True
    return v >= SMALLEST and re.search(r"Status|Warning", definition.name) is not None


def tier(path):
    if path.startswith("core/platform/codes/"):
        return 0
    if path.endswith("_codes.h"):
        return 1
    return 2


def scan(core, root=None):
    """(codes, errors): codes maps each value to its definitions (aliases resolved), errors says what is
    wrong (a definition without a meaning, one that cannot be read)."""
    root = root if root is not None else os.path.dirname(os.path.abspath(core))
    definitions = []
    errors = []
    for folder, _, files in sorted(os.walk(core)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            found, unread = read_file(path, os.path.relpath(path, root).replace(os.sep, "/"))
            definitions.extend(found)
            errors.extend(unread)
    readable = []
    for d in definitions:
        if evaluate(d):
            readable.append(d)
        elif STATUS_LIKE.search(d.name + " = " + d.expression):
            errors.append("%s: %s = %s: statusgen cannot read this value" % (d.where, d.name, d.expression))
    codes = {}
    for d in readable:
        if d.alias is not None:
            value = resolve(d, readable)
            if value is None:
                # An alias of something that is not a constant of core/ (or not one value) is no code.
                continue
            d.value = value
        if not is_status(d):
            continue
        if d.alias is None and not meaning_of(d.comment):
            errors.append("%s: %s = %s has no meaning: write what the code says in a comment beside it" %
                          (d.where, d.qualified, d.expression))
        elif d.alias is None and re.search(r"[()]", meaning_of(d.comment)):
            # Programs show a meaning in parentheses after its code: "-52018 (a hardware check failed)".
            errors.append("%s: %s: write its meaning without parentheses" % (d.where, d.qualified))
        codes.setdefault(d.value, []).append(d)
    return codes, errors


def meaning(definitions):
    """The meaning of a value from its definitions (see the module's text)."""
    own = [d for d in definitions if d.alias is None]
    best = min(tier(d.path) for d in own) if own else 0
    texts = []
    for d in own:
        text = meaning_of(d.comment)
        if tier(d.path) == best and text and text not in texts:
            texts.append(text)
    return "; or ".join(texts)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(codes):
    lines = [
        "// Generated by tools/statusgen/statusgen.py from the status codes defined in core/. Do not edit.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace statustable {",
        "",
        "struct Code {",
        "    int64_t value;",
        "    const char* meaning;",
        "    const char* names;  // the constants that define it, with their files",
        "};",
        "",
        "// By value, ascending.",
        "inline constexpr Code kCodes[] = {",
    ]
    for value in sorted(codes):
        names = ", ".join("%s (%s)" % (d.qualified, d.path) for d in codes[value])
        lines.append("    {%dLL, %s, %s}," % (value, c_string(meaning(codes[value])), c_string(names)))
    lines += [
        "};",
        "",
        "inline constexpr size_t kCount = sizeof kCodes / sizeof kCodes[0];",
        "",
        "}  // namespace statustable",
        "",
    ]
    return "\n".join(lines)


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: statusgen.py CORE_FOLDER OUT_HEADER\n")
        return 2
    codes, errors = scan(argv[1])
    if errors:
        for e in errors:
            sys.stderr.write("statusgen: %s\n" % e)
        return 1
    write_if_changed(argv[2], render(codes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
