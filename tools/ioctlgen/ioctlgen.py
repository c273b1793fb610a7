#!/usr/bin/env python3
"""Generates the ioctl record structures, decoders, unmarshallers and implementation interfaces.

Reads core/ioctl/ioctl_table.toml and writes, into the output folder:
  ioctl_records.h      record structures of every code, with their layouts checked at compile time
  ioctl_impl.h/.cpp    one abstract implementation interface per group; every operation answers -52002
  ioctl_codes.h        the code values and a description of every code (for tests and tools)
  ioctl_decoder_<interface>.h/.cpp
                       per device interface: decodeIOControl (a balanced comparison tree over the codes)
                       and one unmarshaller per code
Python 3 standard library only.
"""

import argparse
import os
import re
import sys
import tomllib

BASE_TYPES = {"u8": (1, "u8"), "u16": (2, "u16"), "u32": (4, "u32"), "u64": (8, "u64"), "i32": (4, "i32")}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
FIELD = re.compile(r"^(\d+)\s+([A-Za-z_][A-Za-z0-9_]*)(?:\[(\d+)\])?\s+([A-Za-z_][A-Za-z0-9_]*)$")
PRESET = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(in\.[A-Za-z_][A-Za-z0-9_]*|0x[0-9A-Fa-f]+|\d+)$")

BRACKETS = {
    "G0": ("kGuard", 0, True),
    "G1": ("kGuard", 1, True),
    "G2": ("kGuard", 2, True),
    "G3": ("kGuard", 3, True),
    "G4": ("kGuard", 4, True),
    "G4u": ("kGuard", 4, False),
    "G3|G2": ("kGuard", None, True),  # level chosen from the first input word
    "G-": ("kGuardReduced", 0, False),
    "core": ("kCore", 0, False),
    "lock+core": ("kLockCore", 0, False),
    "FPGA": ("kFpga", 0, False),
    "lock+FPGA": ("kLockFpga", 0, False),
    "session": ("kSession", 0, False),
    "lock+session": ("kLockSession", 0, False),
    "none": None,
}

IFACE_NAMESPACE = "nVEXAK000"
NS = "nVEXAK000::nIoctl"


class TableError(Exception):
    pass


class Field:
    def __init__(self, offset, type_name, count, name, size, align, cpp):
        self.offset, self.type_name, self.count, self.name = offset, type_name, count, name
        self.size, self.align, self.cpp = size, align, cpp

    @property
    def total(self):
        return self.size * (self.count or 1)


def round_up(value, align):
    return (value + align - 1) // align * align


def parse_fields(where, specs, types):
    fields = []
    for spec in specs:
        m = FIELD.match(spec.strip())
        if not m:
            raise TableError(f"{where}: field '{spec}' is not 'OFFSET TYPE NAME'")
        offset, type_name, count, name = int(m.group(1)), m.group(2), m.group(3), m.group(4)
        count = int(count) if count else None
        if type_name in BASE_TYPES:
            size, cpp = BASE_TYPES[type_name]
            align = size
        elif type_name in types:
            size, align = types[type_name]["size"], types[type_name]["align"]
            cpp = types[type_name]["cpp"]
        else:
            raise TableError(f"{where}: unknown type '{type_name}'")
        if count is not None and count < 1:
            raise TableError(f"{where}: array '{name}' of no element")
        if offset % align:
            raise TableError(f"{where}: '{name}' at {offset} is not aligned to {align}")
        fields.append(Field(offset, type_name, count, name, size, align, cpp))
    names = [f.name for f in fields]
    if len(set(names)) != len(names):
        raise TableError(f"{where}: duplicate field names")
    end = 0
    for f in fields:
        if f.offset < end:
            raise TableError(f"{where}: '{f.name}' at {f.offset} overlaps the field before it")
        end = f.offset + f.total
    return fields


def layout_size(fields):
    if not fields:
        return 0
    align = max(f.align for f in fields)
    return round_up(fields[-1].offset + fields[-1].total, align), align


def struct_body(fields, size):
    """Members with explicit padding, so that every byte of the record belongs to a member."""
    lines, at, pad = [], 0, 0
    for f in fields:
        if f.offset > at:
            lines.append(f"    u8 pad{pad}[{f.offset - at}];")
            pad += 1
        suffix = f"[{f.count}]" if f.count else ""
        lines.append(f"    {f.cpp} {f.name}{suffix};")
        at = f.offset + f.total
    if size > at:
        lines.append(f"    u8 pad{pad}[{size - at}];")
    return lines


def struct_asserts(cpp, fields, size):
    out = [f"static_assert(sizeof({cpp}) == {size});"]
    for f in fields:
        out.append(f"static_assert(offsetof({cpp}, {f.name}) == {f.offset});")
    return out


def load(path):
    with open(path, "rb") as handle:
        table = tomllib.load(handle)
    types = {}
    for t in table.get("type", []):
        name = t["name"]
        if not IDENT.match(name) or name in types or name in BASE_TYPES:
            raise TableError(f"type '{name}': bad or duplicate name")
        fields = parse_fields(f"type {name}", t["fields"], types)
        size, align = layout_size(fields)
        if size != t["size"]:
            raise TableError(f"type {name}: fields make {size} bytes, the table says {t['size']}")
        types[name] = {"size": size, "align": align, "fields": fields, "cpp": f"t{name}"}
    groups = {}
    for g in table["group"]:
        if g["name"] in groups:
            raise TableError(f"group {g['name']} twice")
        g["codes"] = []
        groups[g["name"]] = g
    seen_codes, seen_names = {}, set()
    codes = []
    for c in table["code"]:
        name = c["name"]
        where = f"code {name}"
        if not IDENT.match(name) or name in seen_names:
            raise TableError(f"{where}: bad or duplicate name")
        seen_names.add(name)
        code = c["code"]
        if code in seen_codes:
            raise TableError(f"{where}: code 0x{code:08X} already used by {seen_codes[code]}")
        seen_codes[code] = name
        group_name = name.split("_", 1)[0]
        if group_name not in groups:
            raise TableError(f"{where}: no group '{group_name}'")
        group = groups[group_name]
        if (code >> 8) & 0xFF != group["type"]:
            raise TableError(f"{where}: type byte 0x{(code >> 8) & 0xFF:02X} is not the group's")
        if (code >> 16) & 0x3FFF != 32:
            raise TableError(f"{where}: size field {(code >> 16) & 0x3FFF}, not 32")
        if c["bracket"] not in BRACKETS:
            raise TableError(f"{where}: unknown bracket '{c['bracket']}'")
        seed = c.get("seed_status", True)
        fin = parse_fields(f"{where} in", c["in"], types)
        fout = parse_fields(f"{where} out", c["out"], types)
        for label, fields, size, needs_status in (("in", fin, c["in_size"], seed), ("out", fout, c["out_size"], True)):
            made = layout_size(fields)[0] if fields else 0
            if made != size:
                raise TableError(f"{where}: {label} fields make {made} bytes, the table says {size}")
            if size and needs_status:
                last = fields[-1]
                if last.name != "status" or last.type_name != "i32" or last.count:
                    raise TableError(f"{where}: the {label} record does not end with i32 status")
            if any(f.name == "status" for f in fields[:-1]):
                raise TableError(f"{where}: 'status' must be the last field")
        if not seed and any(f.name == "status" for f in fin):
            raise TableError(f"{where}: seed_status is false but the input carries a status")
        out_names = {f.name: f for f in fout}
        in_names = {f.name: f for f in fin}
        for key in ("preset", "on_error"):
            for p in c.get(key, []):
                m = PRESET.match(p)
                if not m or m.group(1) not in out_names or m.group(1) == "status":
                    raise TableError(f"{where}: bad {key} '{p}'")
                src = m.group(2)
                if src.startswith("in.") and src[3:] not in in_names:
                    raise TableError(f"{where}: {key} '{p}' names no input field")
                if src.startswith("in.") and in_names[src[3:]].type_name != out_names[m.group(1)].type_name:
                    raise TableError(f"{where}: {key} '{p}' joins fields of different types")
        if c["bracket"] == "G3|G2" and (not fin or fin[0].offset != 0 or fin[0].type_name != "u32"):
            raise TableError(f"{where}: G3|G2 needs a u32 first input word")
        entry = {
            "code": code, "name": name, "group": group, "in_size": c["in_size"], "out_size": c["out_size"],
            "bracket": c["bracket"], "in": fin, "out": fout, "seed": seed,
            "method": c.get("method", name), "preset": c.get("preset", []), "on_error": c.get("on_error", []),
            "answer_by_call": c.get("answer_by_call", False),
        }
        if entry["answer_by_call"] and not c["out_size"]:
            raise TableError(f"{where}: answer_by_call without an output record")
        group["codes"].append(entry)
        codes.append(entry)
    return types, groups, codes


HEADER = "// Generated by tools/ioctlgen from core/ioctl/ioctl_table.toml. Do not edit.\n"


def param_list(entry, types):
    params = []
    for f in entry["in"]:
        if f.name == "status":
            continue
        if f.count:
            params.append(f"const {f.cpp} (&{f.name})[{f.count}]")
        elif f.type_name in types:
            params.append(f"const {f.cpp}& {f.name}")
        else:
            params.append(f"{f.cpp} {f.name}")
    in_names = {f.name for f in entry["in"]}
    for f in entry["out"]:
        if f.name == "status":
            continue
        pname = f.name if f.name not in in_names else f"{f.name}Out"
        if f.count:
            params.append(f"{f.cpp} (*{pname})[{f.count}]")
        else:
            params.append(f"{f.cpp}* {pname}")
    if entry["answer_by_call"]:
        params.append("tAnswerRecord& answer")
    return params


def arg_list(entry):
    args = [f"input.{f.name}" for f in entry["in"] if f.name != "status"]
    args += [f"&output.{f.name}" for f in entry["out"] if f.name != "status"]
    if entry["answer_by_call"]:
        args.append("answer")
    return args


def gen_records(types, codes):
    out = [HEADER, "// Ioctl records: little-endian, natural alignment, explicit padding.", "#pragma once", "",
           "#include <cstddef>", "", '#include "core/platform/types.h"', "", f"namespace {NS} {{", ""]
    for name, t in types.items():
        out.append(f"struct {t['cpp']} {{")
        out += struct_body(t["fields"], t["size"])
        out.append("};")
        out += struct_asserts(t["cpp"], t["fields"], t["size"])
        out.append("")
    for e in codes:
        for label, fields, size in (("In", e["in"], e["in_size"]), ("Out", e["out"], e["out_size"])):
            if not size:
                continue
            cpp = f"t{label}_{e['name']}"
            out.append(f"struct {cpp} {{")
            out += struct_body(fields, size)
            out.append("};")
            out += struct_asserts(cpp, fields, size)
        out.append("")
    out.append(f"}}  // namespace {NS}")
    return "\n".join(out) + "\n"


def gen_impl(types, groups):
    h = [HEADER, "// The operations each ioctl group's unmarshallers call. Every operation answers -52002 (not",
         "// supported) until an implementation derives from the group's interface and overrides it.",
         "#pragma once", "", '#include "core/ioctl/ioctl_frame.h"', '#include "core/ioctl/ioctl_records.h"',
         '#include "core/platform/alloc.h"', '#include "core/platform/status.h"', "", f"namespace {NS} {{", ""]
    c = [HEADER, '#include "core/ioctl/ioctl_impl.h"', "", '#include "core/platform/codes/platform_codes.h"', "",
         f"namespace {NS} {{", ""]
    for g in groups.values():
        cls = g["impl"]
        h.append(f"// Group \"{g['name']}\" (type 0x{g['type']:02X}) of \"brannic_{g['interface']}\".")
        h.append(f"class {cls} : public nQOAPALS100::tHeapObject {{")
        h.append("public:")
        h.append(f"    virtual ~{cls}();")
        c.append(f"{cls}::~{cls}() = default;")
        c.append("")
        for e in g["codes"]:
            params = ["IoctlCollection* collection", "const nQOAPAL000::tEventDescriptor& event"]
            params += param_list(e, types) + ["nQOAPALS100::tStatus& status"]
            h.append(f"    virtual void {e['method']}({', '.join(params)});")
            c.append(f"void {cls}::{e['method']}({', '.join(params)}) {{")
            c.append(f"    notSupported(\"{e['method']}\", status);")
            c.append("}")
            c.append("")
        h.append("")
        h.append("protected:")
        h.append("    // Where every operation that is not overridden ends: -52002. An implementation may override it")
        h.append("    // to log or count the operations it leaves out.")
        h.append("    virtual void notSupported(const char* operation, nQOAPALS100::tStatus& status);")
        c.append(f"void {cls}::notSupported(const char* operation, nQOAPALS100::tStatus& status) {{")
        c.append("    QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);")
        c.append("}")
        c.append("")
        h.append("};")
        h.append("")
    h.append(f"}}  // namespace {NS}")
    c.append(f"}}  // namespace {NS}")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def gen_codes(groups, codes, interfaces):
    out = [HEADER, "// The ioctl codes and what the table says of each.", "#pragma once", "",
           '#include "core/platform/types.h"', "", f"namespace {NS} {{", "", "namespace nCodes {"]
    for e in codes:
        out.append(f"constexpr u32 {e['name']} = 0x{e['code']:08X}u;")
    out += ["}  // namespace nCodes", "",
            "struct tCodeInfo {", "    u32 code;", "    const char* name;", "    const char* group;",
            "    u32 inSize;", "    u32 outSize;", "    const char* bracket;",
            "    u32 inStatusOffset;   // kNoStatus: the input record carries no caller status",
            "    u32 outStatusOffset;  // kNoStatus: no output record", "};", "",
            "inline constexpr u32 kNoStatus = 0xFFFFFFFFu;", ""]
    for iface in interfaces:
        items = sorted((e for e in codes if e["group"]["interface"] == iface), key=lambda e: e["code"])
        out.append(f"inline constexpr u32 kCodeCount_{iface} = {len(items)};")
        out.append(f"inline constexpr tCodeInfo kCodes_{iface}[] = {{")
        for e in items:
            def status_at(fields):
                found = [f.offset for f in fields if f.name == "status"]
                return str(found[0]) if found else "kNoStatus"
            out.append(f"    {{0x{e['code']:08X}u, \"{e['name']}\", \"{e['group']['name']}\", {e['in_size']}, "
                       f"{e['out_size']}, \"{e['bracket']}\", {status_at(e['in'])}, {status_at(e['out'])}}},")
        out.append("};")
        out.append("")
    out.append(f"}}  // namespace {NS}")
    return "\n".join(out) + "\n"


def tree(items, indent):
    """A balanced comparison tree over the sorted codes; falls through when nothing matches."""
    pad = "    " * indent
    if len(items) <= 3:
        lines = []
        for e in items:
            lines.append(f"{pad}if (code == 0x{e['code']:08X}u) return unmarshall_{e['name']}(event, in, inSize, "
                         f"out, outSize, status);")
        return lines
    mid = len(items) // 2
    lines = [f"{pad}if (code < 0x{items[mid]['code']:08X}u) {{"]
    lines += tree(items[:mid], indent + 1)
    lines.append(f"{pad}}} else {{")
    lines += tree(items[mid:], indent + 1)
    lines.append(f"{pad}}}")
    return lines


def preset_lines(specs, pad):
    lines = []
    for p in specs:
        m = PRESET.match(p)
        src = m.group(2)
        value = f"input.{src[3:]}" if src.startswith("in.") else src
        lines.append(f"{pad}output.{m.group(1)} = {value};")
    return lines


def gen_unmarshaller(cls, e):
    name = e["name"]
    impl_member = f"{e['group']['name']}_"
    head = f"u64 {cls}::unmarshall_{name}("
    lines = [f"{head}const nQOAPAL000::tEventDescriptor& event, const void* in, u64 inSize,",
             " " * len(head) + "void* out, u64 outSize, nQOAPALS100::tStatus& status) {",
             "    if (status.isFatal()) return 0;",
             f"    if (inSize != {e['in_size']}) {{",
             "        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);",
             "        return 0;",
             "    }",
             f"    if (outSize != {e['out_size']}) {{",
             "        QO_SET_STATUS(status, nQOAPALS100::kStatusBadSize);",
             "        return 0;",
             "    }"]
    lines.append(f"    tIn_{name} input;")
    lines.append("    if (!copyIoctlInBuffer(&input, in, sizeof input, status)) return 0;")
    has_out = e["out_size"] > 0
    if has_out:
        lines.append(f"    tOut_{name} output;")
        lines.append("    qort::memset(&output, 0, sizeof output);")
        lines += preset_lines(e["preset"], "    ")
    if e["answer_by_call"]:
        lines.append("    tAnswerRecord answer(out, &output, sizeof output, &output.status);")
    lines.append("    nQOAPALS100::tStatus call;")
    if e["seed"]:
        lines.append("    seedCallStatus(call, input.status);")
    args = ", ".join(["collection_", "event"] + arg_list(e) + ["call"])
    invoke = f"{impl_member}->{e['method']}({args});"
    spec = BRACKETS[e["bracket"]]
    if spec is None:
        lines.append(f"    if (call.isNotFatal()) {invoke}")
    else:
        kind, level, bind = spec
        if level is None:
            first = e["in"][0].name
            lines.append(f"    const u8 level = (input.{first} == 1 || input.{first} == 2) ? 3 : 2;")
            lines.append(f"    const tBracket bracket{{tBracketKind::{kind}, level, {str(bind).lower()}}};")
        else:
            lines.append(f"    constexpr tBracket bracket{{tBracketKind::{kind}, {level}, {str(bind).lower()}}};")
        lines.append("    tBracketState taken;")
        lines.append("    frame_->enterBracket(event, bracket, taken, call);")
        lines.append(f"    if (call.isNotFatal()) {invoke}")
        lines.append("    frame_->leaveBracket(event, bracket, taken);")
    if has_out:
        if e["on_error"]:
            lines.append("    if (call.isFatal()) {")
            lines += preset_lines(e["on_error"], "        ")
            lines.append("    }")
        lines.append("    output.status = recordStatus(call);")
        copy = "nQOAPAL200_copyIoctlOutBufferForCodegen(out, &output, sizeof output, &status);"
        if e["answer_by_call"]:
            lines.append(f"    if (!answer.written(call)) {copy}")
        else:
            lines.append(f"    {copy}")
        lines.append(f"    return {e['out_size']};")
    else:
        lines.append("    // No output record: the call's errors are dropped.")
        lines.append("    return 0;")
    lines.append("}")
    return lines


def gen_decoder(iface, groups, codes):
    cls = f"tIoctlDecoder_{iface}"
    mine = [g for g in groups.values() if g["interface"] == iface]
    items = sorted((e for e in codes if e["group"]["interface"] == iface), key=lambda e: e["code"])
    h = [HEADER, f"// Decoder and unmarshallers of \"brannic_{iface}\".", "#pragma once", "",
         '#include "core/ioctl/ioctl_frame.h"', '#include "core/ioctl/ioctl_impl.h"', "",
         f"namespace {NS} {{", "",
         "// Selects the unmarshaller of a code; each checks the exact record sizes, copies the input record in,",
         "// seeds the call's status from the caller's, brackets the call, calls the group's implementation",
         "// and copies the output record (ending with the call's status) back. Errors of the transport go",
         "// to the ioctl's status; errors of the operation travel in the output record.",
         f"class {cls} {{", "public:", f"    static constexpr u32 kCodeCount = {len(items)};", "",
         "    // The frame and the collection outlive the decoder. Every group starts with its default",
         "    // implementation, which answers -52002.",
         f"    {cls}(iIoctlFrame& frame, IoctlCollection* collection);",
         f"    {cls}(const {cls}&) = delete;",
         f"    {cls}& operator=(const {cls}&) = delete;", ""]
    for g in mine:
        h.append(f"    // Plugs in the implementation of group \"{g['name']}\"; null restores the default.")
        h.append(f"    void setImplementation({g['impl']}* implementation);")
    h += ["",
          "    // Returns the bytes written to the caller's output record.",
          "    u64 decodeIOControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in, u64 inSize,",
          "                        void* out, u64 outSize, nQOAPALS100::tStatus& status);", ""]
    for e in items:
        head = f"    u64 unmarshall_{e['name']}("
        h.append(f"{head}const nQOAPAL000::tEventDescriptor& event, const void* in, u64 inSize,")
        h.append(" " * len(head) + "void* out, u64 outSize, nQOAPALS100::tStatus& status);")
    h += ["", "private:", "    iIoctlFrame* frame_;", "    IoctlCollection* collection_;"]
    for g in mine:
        h.append(f"    {g['impl']} default_{g['name']}_;")
        h.append(f"    {g['impl']}* {g['name']}_;")
    h += ["};", "", f"}}  // namespace {NS}"]

    c = [HEADER, f'#include "core/ioctl/ioctl_decoder_{iface}.h"', "",
         '#include "core/platform/codes/platform_codes.h"', '#include "core/platform/rtl.h"', "",
         f"namespace {NS} {{", ""]
    init = ", ".join(["frame_(&frame)", "collection_(collection)"] +
                     [f"{g['name']}_(&default_{g['name']}_)" for g in mine])
    c += [f"{cls}::{cls}(iIoctlFrame& frame, IoctlCollection* collection)", f"    : {init} {{}}", ""]
    for g in mine:
        c.append(f"void {cls}::setImplementation({g['impl']}* implementation) {{")
        c.append(f"    {g['name']}_ = implementation != nullptr ? implementation : &default_{g['name']}_;")
        c.append("}")
        c.append("")
    c += [f"u64 {cls}::decodeIOControl(const nQOAPAL000::tEventDescriptor& event, u32 code, const void* in,",
          "                                 u64 inSize, void* out, u64 outSize, nQOAPALS100::tStatus& status) {",
          "    if (status.isFatal()) return 0;"]
    c += tree(items, 1)
    c += ["    return frame_->ioControl(event, code, in, inSize, out, outSize, status);", "}", ""]
    for e in items:
        c += gen_unmarshaller(cls, e)
        c.append("")
    c.append(f"}}  // namespace {NS}")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def flatten(fields, types, prefix="", base=0):
    """Scalar fields (arrays of scalars kept whole), nested records expanded as "outer.inner"."""
    out = []
    for f in fields:
        if f.type_name in types:
            inner = types[f.type_name]
            for i in range(f.count or 1):
                index = f"[{i}]" if f.count else ""
                out += flatten(inner["fields"], types, f"{prefix}{f.name}{index}.", base + f.offset + i * f.size)
        else:
            out.append((prefix + f.name, base + f.offset, f.size, f.count or 1, f.type_name.startswith("i")))
    return out


def gen_fields(types, codes):
    out = [HEADER, "// The fields of every ioctl record by name, for clients that build records from text (vexak-sim).",
           "#pragma once", "", '#include "core/platform/types.h"', "", f"namespace {NS} {{", "",
           "struct tFieldInfo {", "    const char* name;", "    u32 offset;", "    u32 size;   // of one element",
           "    u32 count;  // elements", "    bool isSigned;", "};", "",
           "struct tRecordInfo {", "    u32 code;", "    const tFieldInfo* in;", "    u32 inCount;",
           "    const tFieldInfo* out;", "    u32 outCount;", "};", ""]
    rows = []
    for e in codes:
        for label in ("in", "out"):
            flat = flatten(e[label], types)
            out.append(f"inline constexpr tFieldInfo kFields_{e['name']}_{label}[] = {{")
            for name, offset, size, count, signed in flat:
                out.append(f"    {{\"{name}\", {offset}, {size}, {count}, {'true' if signed else 'false'}}},")
            if not flat:
                out.append("    {nullptr, 0, 0, 0, false},")
            out.append("};")
        rows.append(f"    {{0x{e['code']:08X}u, kFields_{e['name']}_in, {len(flatten(e['in'], types))}, "
                    f"kFields_{e['name']}_out, {len(flatten(e['out'], types))}}},")
    out += ["", "inline constexpr tRecordInfo kRecordInfos[] = {"] + rows + ["};", "", f"}}  // namespace {NS}"]
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("outdir")
    args = parser.parse_args(argv)
    try:
        types, groups, codes = load(args.table)
    except (TableError, KeyError) as error:
        print(f"ioctlgen: {args.table}: {error}", file=sys.stderr)
        return 1
    interfaces = []
    for g in groups.values():
        if g["interface"] not in interfaces:
            interfaces.append(g["interface"])
    os.makedirs(args.outdir, exist_ok=True)
    files = {"ioctl_records.h": gen_records(types, codes), "ioctl_codes.h": gen_codes(groups, codes, interfaces),
             "ioctl_fields.h": gen_fields(types, codes)}
    files["ioctl_impl.h"], files["ioctl_impl.cpp"] = gen_impl(types, groups)
    for iface in interfaces:
        h, c = gen_decoder(iface, groups, codes)
        files[f"ioctl_decoder_{iface}.h"] = h
        files[f"ioctl_decoder_{iface}.cpp"] = c
    for name, text in files.items():
        write_if_changed(os.path.join(args.outdir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
