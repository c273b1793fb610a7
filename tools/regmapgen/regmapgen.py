#!/usr/bin/env python3
"""Register-map generator: TOML descriptions in, readable C++ map classes out.

Usage:
  regmapgen.py --out DIR --root ROOT [--prefix PREFIX] FILE.toml...   generate
  regmapgen.py --list-outputs --root ROOT [--prefix PREFIX] FILE.toml... print the files it would write
  regmapgen.py --check --root ROOT FILE.toml...                        validate only

ROOT is the folder that member references ("group/file") are resolved against; PREFIX is the folder
under DIR (and the include path) that the outputs of ROOT's files go to. See README.md for the format.
"""

import argparse
import binascii
import os
import re
import shutil
import subprocess
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bias_pattern  # noqa: E402  (bias-FPGA map families: presets, checks, constructor, instances)
import composite_rules  # noqa: E402  (member placement, registration order and errors)
import ifw  # noqa: E402  (the instruction-framework flavour)
import pwrctrl_placement  # noqa: E402  (include overrides)
import shared_body  # noqa: E402  (revisions that differ only in their namespace share one body)

SCHEMA = "regmap/1"
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
NAMESPACE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
DEFAULT_ACCESSOR = "qokova::kernel::IIoAccessor"
DEFAULT_ACCESSOR_HEADER = "core/fpga/ioaccessor/io_accessor.h"

WHOLE = 0x80000000
READ_BIT = 0x40000000


class GenError(Exception):
    pass


def crc24(name):
    return binascii.crc32(name.encode("ascii")) & 0xFFFFFF


def field_position(lowest_bit):
    reversed_bits = 0
    for i in range(6):
        if (lowest_bit >> i) & 1:
            reversed_bits |= 1 << (5 - i)
    return reversed_bits << 24


def field_type(width):
    if width <= 1:
        return 0
    if width <= 8:
        return 1
    if width <= 16:
        return 2
    if width <= 32:
        return 3
    return 4


def value_type(width):
    return "u64" if width > 32 else "u32"


def accessor_type(field):
    if field.enum:
        return field.enum
    if field.kind in ("bool", "flag"):
        return "bool"
    if field.width <= 8:
        return "u8"
    if field.width <= 16:
        return "u16"
    if field.width <= 32:
        return "u32"
    return "u64"


def parse_bits(text, where):
    text = str(text).strip()
    m = re.fullmatch(r"(\d+)\s*(?:[:\-]\s*(\d+))?", text)
    if not m:
        raise GenError(f"{where}: bits '{text}' is not 'n', 'hi:lo' or 'lo-hi'")
    a = int(m.group(1))
    b = int(m.group(2)) if m.group(2) is not None else a
    lo, hi = min(a, b), max(a, b)
    return lo, hi - lo + 1


def check_ident(name, where):
    if not isinstance(name, str) or not IDENT.match(name):
        raise GenError(f"{where}: '{name}' is not a C++ identifier")


def in_rev(entry, rev):
    revs = entry.get("rev")
    if revs is None or rev is None:
        return True
    return rev in revs


def by_rev(value, rev, where):
    if isinstance(value, dict):
        if rev not in value:
            raise GenError(f"{where}: no value for revision {rev}")
        return value[rev]
    return value


class Field:
    def __init__(self, name, lsb, width, layouts, kind, pulse, enum, fid):
        self.name = name
        self.lsb = lsb
        self.width = width
        self.layouts = layouts  # subset of {"W", "R"}
        self.kind = kind  # bool, uint, lsb, flag
        self.pulse = pulse
        self.enum = enum
        self.id = fid
        self.mask = ((1 << width) - 1) << lsb

    @property
    def ftype(self):
        return field_type(self.width)


class RegType:
    def __init__(self, name):
        self.name = name
        self.fields = []
        self.width = None
        self.access = None
        self.self_clearing = 0
        self.users = []
        self.cached = True


class Register:
    def __init__(self):
        self.name = None
        self.type = None
        self.offset = 0
        self.key = 0
        self.width = 32
        self.access = "rw"
        self.reset = 0
        self.array = None  # (count, stride)
        self.cached = True
        self.shares_offset = False
        self.fields = []  # Field objects with this register's ids
        self.views = []  # (whole id, layout)

    @property
    def writable(self):
        return self.access in ("rw", "wo")

    @property
    def readable(self):
        return self.access in ("rw", "ro")


class Member:
    def __init__(self, window, target, offset, size, suffix):
        self.window = window
        self.target = target  # MapModel
        self.offset = offset
        self.size = size
        self.suffix = suffix


class MapModel:
    """One generated class: a leaf map (registers, optional embedded members) or a composite."""

    def __init__(self):
        self.source = None
        self.stem = None
        self.rev = None
        self.kind = "map"
        self.flavour = None  # "ifw": the instruction-framework flavour (ifw.py)
        self.name = None
        self.namespace = None
        self.key = "name"
        self.readonly_view = "read"
        self.accessor = DEFAULT_ACCESSOR
        self.accessor_header = DEFAULT_ACCESSOR_HEADER
        self.version = ""
        self.oldest = ""
        self.start_dirty = False
        self.shadow = True
        self.unit = "byte"
        self.span = None
        self.registers = []
        self.types = {}
        self.enums = []
        self.members = []
        self.slots = []  # composite: non-owning map pointers its owner fills
        self.bus_names = []  # composite: (field, suffix) texts composed at registration
        self.rules = composite_rules.default_rules()  # placement, registration order and errors
        self.name_helper = False
        self.board_constructor = False
        self.include = None  # include path of the generated header
        self.constructor = "inplace"  # composite: "function" builds it through one out-of-line constructor
        self.instances = []  # composite: registration-name suffixes of the instances a head builds

    @property
    def class_name(self):
        return "t" + self.name

    @property
    def template_name(self):
        return "t" + self.name + "T"

    def extent(self):
        end = 0
        for r in self.registers:
            size = 1 if self.unit == "register" else r.width // 8
            last = r.offset
            if r.array:
                last += r.array[1] * (r.array[0] - 1)
            end = max(end, last + size)
        for m in self.members:
            end = max(end, m.offset + m.size)
        return end

    def slot_count(self):
        return 1 + sum(m.target.slot_count() for m in self.members)


class Loader:
    def __init__(self, root, prefix):
        self.root = os.path.abspath(root)
        self.prefix = prefix
        self.cache = {}
        self.parsed = {}

    def rel_stem(self, path):
        rel = os.path.relpath(os.path.abspath(path), self.root)
        if rel.startswith(".."):
            rel = os.path.basename(path)
        return os.path.splitext(rel)[0].replace(os.sep, "/")

    def load_file(self, path):
        # Each description is parsed once: members and includes are read again by every map that
        # names them. Callers only read the parsed tables.
        key = os.path.abspath(path)
        data = self.parsed.get(key)
        if data is not None:
            return data
        try:
            with open(path, "rb") as f:
                data = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise GenError(f"{path}: {e}")
        if data.get("schema") != SCHEMA:
            raise GenError(f"{path}: schema must be '{SCHEMA}'")
        self.parsed[key] = data
        return data

    def revisions(self, path):
        data = self.load_file(path)
        head = data.get("map") or data.get("composite")
        if head is None:
            raise GenError(f"{path}: neither [map] nor [composite]")
        revs = head.get("revisions")
        return list(revs.keys()) if revs else [None]

    def model(self, path, rev):
        key = (os.path.abspath(path), rev)
        if key in self.cache:
            return self.cache[key]
        data = self.load_file(path)
        m = build_model(self, path, data, rev)
        self.cache[key] = m
        return m

    def resolve(self, ref, where):
        path = os.path.join(self.root, ref + ".toml")
        if not os.path.exists(path):
            raise GenError(f"{where}: member map '{ref}' not found as {path}")
        return path


def build_model(loader, path, data, rev):
    where = os.path.basename(path)
    m = MapModel()
    m.source = path
    m.rev = rev
    stem = loader.rel_stem(path)
    head = data.get("map")
    if head is None:
        head = data.get("composite")
        m.kind = "composite"
    if head is None:
        raise GenError(f"{where}: neither [map] nor [composite]")
    if m.kind == "map" and ifw.applies(head):
        try:
            head, data = ifw.prepare(head, data, where)
        except ifw.FlavourError as e:
            raise GenError(str(e)) from None
        m.flavour = ifw.FLAVOUR
    try:
        head = bias_pattern.apply_pattern(head, m.kind, where)
        m.constructor, m.instances = bias_pattern.settings(head, m.kind, where)
    except bias_pattern.PatternError as e:
        raise GenError(str(e))
    m.name = head.get("name")
    check_ident(m.name, where + " name")
    m.namespace = head.get("namespace", "")
    revs = head.get("revisions")
    if revs:
        if rev not in revs:
            raise GenError(f"{where}: unknown revision {rev}")
        m.namespace = revs[rev].get("namespace", m.namespace)
        stem = f"{stem}_{rev}"
    if not m.namespace or not NAMESPACE.match(m.namespace):
        raise GenError(f"{where}: namespace '{m.namespace}' is not a C++ namespace")
    m.stem = stem
    m.include = f"{loader.prefix}/{stem}.h" if loader.prefix else f"{stem}.h"
    m.key = head.get("key", "name")
    if m.key not in ("name", "offset", "number", "explicit"):
        raise GenError(f"{where}: key must be name, offset, number or explicit")
    m.unit = "register" if m.key == "number" else "byte"
    m.readonly_view = head.get("readonly_view", "read")
    if m.readonly_view not in ("read", "write"):
        raise GenError(f"{where}: readonly_view must be read or write")
    m.accessor = head.get("accessor", DEFAULT_ACCESSOR)
    m.accessor_header = head.get("accessor_header", DEFAULT_ACCESSOR_HEADER)
    m.version = head.get("version", "")
    m.oldest = head.get("oldest_compatible_version", m.version)
    m.start_dirty = bool(head.get("start_dirty", False))
    m.shadow = bool(head.get("shadow", True))
    m.flush_ids = head.get("flush_ids", "views")
    if m.flush_ids not in ("views", "register"):
        raise GenError(f"{where}: flush_ids must be views or register")
    m.field_position = head.get("field_position", "reversed")
    if m.field_position not in ("reversed", "plain27"):
        raise GenError(f"{where}: field_position must be reversed or plain27")
    m.span = head.get("span")
    # A composite may offer the name helper of its registration and a constructor from a board base.
    m.name_helper = bool(head.get("name_helper", False))
    m.board_constructor = bool(head.get("board_constructor", False))
    default_width = head.get("width", 32)

    if m.kind == "map":
        load_registers(m, data, head, rev, default_width, where, loader)
    for slot in head.get("slots", []):
        if isinstance(slot, dict):  # { name, rev } for a slot of some revisions only
            if not in_rev(slot, rev):
                continue
            slot = slot.get("name")
        check_ident(slot, f"{where} slot")
        m.slots.append(slot)
    for bn in head.get("bus_names", []):
        if not in_rev(bn, rev):
            continue
        check_ident(bn.get("field"), f"{where} bus name")
        check_ident(bn.get("suffix"), f"{where} bus name suffix")
        m.bus_names.append((bn["field"], bn["suffix"]))
    if (m.slots or m.bus_names) and m.kind != "composite":
        raise GenError(f"{where}: slots and bus names belong to composites")
    members = head.get("members", [])
    if m.kind == "composite" and not members:
        raise GenError(f"{where}: a composite needs members")
    for i, mem in enumerate(members):
        if not in_rev(mem, rev):
            continue
        mw = f"{where} member {i}"
        window = mem.get("window")
        check_ident(window, mw + " window")
        target_path = loader.resolve(mem["map"], mw)
        target_revs = loader.revisions(target_path)
        target_rev = mem.get("map_rev", rev if rev in target_revs else None)
        if target_rev not in target_revs:
            raise GenError(f"{mw}: map '{mem['map']}' has no revision {target_rev}")
        target = loader.model(target_path, target_rev)
        if target.accessor != m.accessor:
            raise GenError(f"{mw}: member uses accessor {target.accessor}, the parent {m.accessor}")
        suffix = mem.get("suffix", f"{window}_{target.name}")
        member = Member(window, target, int(mem["off"]), int(mem["size"]), suffix)
        m.members.append(member)
    try:
        m.rules = composite_rules.parse(head, m, where)
    except composite_rules.RuleError as e:
        raise GenError(str(e))
    validate_model(m, where)
    if m.flavour == ifw.FLAVOUR:
        try:
            ifw.check(m, where)
        except ifw.FlavourError as e:
            raise GenError(str(e)) from None
    try:
        bias_pattern.check(m, head, where)
    except bias_pattern.PatternError as e:
        raise GenError(str(e))
    check_counts(m, head.get("counts"), where)
    return m


def identifier_count(m):
    """Distinct identifiers a map answers to: every whole view and every field."""
    return sum(len(r.views) + len(r.fields) for r in m.registers)


def check_counts(m, counts, where):
    """Cross-checks a transcription against the totals its source table states."""
    if counts is None:
        return
    actual = {"registers": len(m.registers), "fields": sum(len(r.fields) for r in m.registers),
              "identifiers": identifier_count(m), "members": len(m.members)}
    for key, expected in counts.items():
        if key not in actual:
            raise GenError(f"{where}: counts: unknown total '{key}' (registers, fields, identifiers, members)")
        if int(expected) != actual[key]:
            raise GenError(f"{where}: counts: {key} {actual[key]}, the description states {int(expected)}")


def expand_includes(regs, type_tables, loader, where, depth=0):
    """Replaces each { include = "group/file", off = n } entry by the registers of that register set, their
    offsets moved by n; the set's shared types join the map's (a name both define is refused)."""
    out = []
    for r in regs:
        if "include" not in r:
            out.append(r)
            continue
        iw = f"{where} include {r['include']}"
        if depth > 4:
            raise GenError(f"{iw}: includes nested too deep")
        extra = set(r) - {"include", "off", "rev", "names", "resets"} - pwrctrl_placement.INCLUDE_KEYS
        if extra:
            raise GenError(f"{iw}: an include takes only off, rev, names, resets and "
                           f"{', '.join(sorted(pwrctrl_placement.INCLUDE_KEYS))}, not {', '.join(sorted(extra))}")
        path = loader.resolve(r["include"], iw)
        data = loader.load_file(path)
        rs = data.get("registers")
        if rs is None:
            raise GenError(f"{iw}: {os.path.basename(path)} is no register set ([registers])")
        for tname, tdef in data.get("type", {}).items():
            if tname in type_tables:
                raise GenError(f"{iw}: type {tname} defined twice")
            type_tables[tname] = tdef
        base = int(r.get("off", 0))
        inner = expand_includes(rs.get("regs", []), type_tables, loader, iw, depth + 1)
        for reg in inner:
            moved = dict(reg)
            moved["off"] = int(reg["off"]) + base
            if "rev" in r and "rev" not in moved:
                moved["rev"] = r["rev"]
            out.append(moved)
        rename_and_reset(out[len(out) - len(inner):], r.get("names", {}), r.get("resets", {}), iw)
    return out if not any(k in r for r in regs for k in pwrctrl_placement.INCLUDE_KEYS) else \
        _include_overrides(regs, out, where)


def _include_overrides(regs, out, where):
    """Applies each include entry's own additions to the registers it brought in."""
    try:
        for r in regs:
            if "include" in r:
                out = pwrctrl_placement.include_overrides(r, out, f"{where} include {r['include']}")
    except pwrctrl_placement.PlacementError as e:
        raise GenError(str(e))
    return out


def rename_and_reset(regs, names, resets, where):
    """An include's own field names ({ register = { lowest bit = name } }, for inline fields) and reset
    values ({ register = value }): one layout, described once, named as each map's users know it."""
    by_name = {reg.get("name"): reg for reg in regs}
    for rname in list(names) + list(resets):
        if rname not in by_name:
            raise GenError(f"{where}: no register {rname} in the register set")
    for rname, value in resets.items():
        by_name[rname]["reset"] = value
    for rname, table in names.items():
        reg = by_name[rname]
        if "fields" not in reg:
            raise GenError(f"{where}: {rname} has a shared type; name its fields in the type")
        fields = [dict(f) for f in reg["fields"]]
        for bit, fname in table.items():
            hits = [f for f in fields if parse_bits(f.get("bits"), where)[0] == int(bit)]
            if len(hits) != 1:
                raise GenError(f"{where}: {rname} has no field starting at bit {bit}")
            hits[0]["name"] = fname
        reg["fields"] = fields


def load_registers(m, data, head, rev, default_width, where, loader=None):
    enums = data.get("enum", {})
    for ename, e in enums.items():
        if not in_rev(e, rev):
            continue
        for part in ename.split("::"):
            check_ident(part, f"{where} enum")
        values = e.get("values", {})
        for vname in values:
            check_ident(vname, f"{where} enum {ename}")
        m.enums.append((ename, e.get("underlying", "u32"), values))
    enum_names = {e[0] for e in m.enums}
    type_tables = dict(data.get("type", {}))
    regs = head.get("regs", [])
    if loader is not None:
        regs = expand_includes(regs, type_tables, loader, where)

    raw_regs = []
    for i, r in enumerate(regs):
        if not in_rev(r, rev):
            continue
        repeat = r.get("repeat")
        if repeat:
            count = int(repeat["count"])
            stride = int(repeat["stride"])
            first = int(repeat.get("first", 0))
            for n in range(count):
                copy = dict(r)
                del copy["repeat"]
                copy["name"] = r["name"].replace("{n}", str(first + n))
                copy["off"] = int(r["off"]) + n * stride
                if "id" in r and m.key == "explicit":
                    raise GenError(f"{where}: repeated registers need derived keys")
                raw_regs.append(copy)
        else:
            raw_regs.append(r)

    for r in raw_regs:
        reg = Register()
        reg.name = r.get("name")
        rw = f"{where} register {reg.name}"
        check_ident(reg.name, rw)
        reg.offset = int(r["off"])
        reg.width = int(r.get("width", default_width))
        if reg.width not in (8, 16, 32, 64):
            raise GenError(f"{rw}: width {reg.width} is not 8, 16, 32 or 64")
        reg.access = r.get("access", "rw")
        if reg.access not in ("rw", "ro", "wo"):
            raise GenError(f"{rw}: access must be rw, ro or wo")
        reg.reset = int(by_rev(r.get("reset", 0), rev, rw))
        if reg.reset >> reg.width:
            raise GenError(f"{rw}: reset 0x{reg.reset:X} wider than the register")
        reg.shares_offset = bool(r.get("shares_offset", False))
        reg.cached = bool(r.get("cached", m.shadow))
        if "array" in r:
            reg.array = (int(r["array"]["count"]), int(r["array"]["stride"]))
            if reg.array[0] < 1:
                raise GenError(f"{rw}: empty array")
        # key
        if m.key in ("offset", "number"):
            reg.key = reg.offset
            if "id" in r and int(r["id"]) != reg.key:
                raise GenError(f"{rw}: id 0x{int(r['id']):X} is not the offset key 0x{reg.key:X}")
        elif m.key == "explicit":
            if "id" not in r:
                raise GenError(f"{rw}: this map gives every register its id")
            reg.key = int(r["id"])
        else:
            crc = crc24(reg.name)
            if "id" in r:
                reg.key = int(r["id"])
                if reg.key != crc and not r.get("explicit", False):
                    raise GenError(
                        f"{rw}: id 0x{reg.key:06X} is not CRC-32('{reg.name}') & 0xFFFFFF = 0x{crc:06X}; "
                        "mark it explicit = true if the table says so")
            else:
                reg.key = crc
        if reg.key > 0xFFFFFF:
            raise GenError(f"{rw}: key 0x{reg.key:X} above 24 bits")
        # type
        tname = r.get("type", "t" + reg.name)
        check_ident(tname, rw + " type")
        if "fields" in r:
            if tname in type_tables or tname in m.types:
                raise GenError(f"{rw}: inline fields and a shared type {tname}")
            tdef = {"fields": r["fields"], "self_clearing": r.get("self_clearing", 0)}
        else:
            tdef = type_tables.get(tname)
            if tdef is None:
                tdef = {"fields": []}
        t = m.types.get(tname)
        if t is None:
            t = RegType(tname)
            t.width = reg.width
            t.access = reg.access
            t.cached = reg.cached
            t.self_clearing = int(tdef.get("self_clearing", 0))
            for fdef in tdef.get("fields", []):
                if not in_rev(fdef, rev):
                    continue
                t.fields.append(make_field(fdef, reg, t, enum_names, rev, rw))
            t.fields.sort(key=lambda f: f.lsb)
            t.self_clearing |= sum(f.mask for f in t.fields if f.pulse)
            if t.self_clearing >> reg.width:
                raise GenError(f"{rw}: self-clearing mask wider than the register")
            m.types[tname] = t
        else:
            if t.width != reg.width or t.access != reg.access or t.cached != reg.cached:
                raise GenError(f"{rw}: shares type {tname} with a register of another width, access or caching")
        t.users.append(reg)
        reg.type = t
        m.registers.append(reg)

    for reg in m.registers:
        derive_ids(m, reg, where)


def make_field(fdef, reg, t, enum_names, rev, where):
    name = fdef.get("name")
    lsb, width = parse_bits(fdef.get("bits"), f"{where} field {name}")
    if name is None:
        name = f"Bit{lsb}" if width == 1 else f"Bits{lsb}_{lsb + width - 1}"
    fw = f"{where} field {name}"
    check_ident(name, fw)
    if lsb + width > reg.width:
        raise GenError(f"{fw}: bits {lsb}..{lsb + width - 1} outside the {reg.width}-bit register")
    default_layout = {"rw": "both", "ro": "read", "wo": "write"}[reg.access]
    layout = fdef.get("layout", default_layout)
    layouts = {"both": {"W", "R"}, "write": {"W"}, "read": {"R"}}.get(layout)
    if layouts is None:
        raise GenError(f"{fw}: layout must be both, write or read")
    if reg.access == "ro" and "W" in layouts:
        raise GenError(f"{fw}: a read-only register has no write layout")
    if reg.access == "wo" and "R" in layouts:
        raise GenError(f"{fw}: a write-only register has no read layout")
    kind = "bool" if width == 1 else "uint"
    if fdef.get("lsb_only"):
        if width != 1:
            raise GenError(f"{fw}: lsb_only is for one-bit fields")
        kind = "lsb"
    if fdef.get("flag"):
        if width < 2:
            raise GenError(f"{fw}: a spread flag covers several bits")
        kind = "flag"
    if fdef.get("numeric"):
        kind = "lsb" if width == 1 else kind
    pulse = bool(fdef.get("pulse", False))
    if pulse and "W" not in layouts:
        raise GenError(f"{fw}: a self-clearing field must be writable")
    enum = fdef.get("enum")
    if isinstance(enum, dict):
        enum = enum.get(rev)
    if enum is not None and enum not in enum_names:
        raise GenError(f"{fw}: unknown enumeration {enum}")
    if "type" in fdef and int(fdef["type"]) != field_type(width):
        raise GenError(f"{fw}: FieldType {fdef['type']} does not match its width {width} "
                       f"(FieldType {field_type(width)})")
    f = Field(name, lsb, width, layouts, kind, pulse, enum, None)
    f.expected_id = fdef.get("id")
    return f


def derive_ids(m, reg, where):
    rw = f"{where} register {reg.name}"
    t = reg.type
    # overlap per layout
    for layout in ("W", "R"):
        used = 0
        for f in t.fields:
            if layout in f.layouts:
                if used & f.mask:
                    raise GenError(f"{rw}: field {f.name} overlaps another field of the same layout")
                used |= f.mask
    names = set()
    for f in t.fields:
        if f.name in names:
            raise GenError(f"{rw}: field name {f.name} twice")
        names.add(f.name)
    two_layouts = reg.access == "rw" and any(f.layouts != {"W", "R"} for f in t.fields)
    views = []
    if reg.writable:
        views.append((WHOLE | reg.key, "W"))
    if reg.access == "ro":
        views.append(((WHOLE if m.readonly_view == "write" else WHOLE | READ_BIT) | reg.key, "R"))
    elif two_layouts:
        views.append((WHOLE | READ_BIT | reg.key, "R"))
    reg.views = views
    reg.fields = []
    for f in t.fields:
        if m.field_position == "plain27":
            if f.lsb > 7:
                raise GenError(f"{rw}: field {f.name} at bit {f.lsb}: this map's identifiers hold bits 0-7 only")
            position = f.lsb << 27
        else:
            position = field_position(f.lsb)
        fid = (READ_BIT if f.layouts == {"R"} else 0) | position | reg.key
        if f.expected_id is not None and int(f.expected_id) != fid and len(t.users) == 1:
            raise GenError(f"{rw}: field {f.name} id 0x{int(f.expected_id):08X} given, "
                           f"0x{fid:08X} derived")
        reg.fields.append((f, fid))


def view_layout_fields(reg, layout):
    """Fields of one layout; a read view of a read-only register lists its read fields."""
    return [(f, fid) for f, fid in reg.fields if layout in f.layouts]


RESERVED = {"get", "set", "read", "write", "flush", "refresh", "getRegisterFormat", "flushRegMap",
            "refreshRegMap", "markDirtyRegMap", "getVersion", "getOldestCompatibleVersion", "reinitialize",
            "accessor", "baseAddress", "windowOffset", "windowSize", "place", "window", "owner",
            "addToDispatcher", "removeFromDispatcher", "forEachAccessorSlot", "AccessorType", "kDefaultName",
            "kRegisterCount", "kAccessorSlotCount", "refuse", "placeMember", "undoRegistration", "arm_append_name",
            "kTable", "kReadWidths", "kWriteWidths", "recordOf", "tableRef"}


def validate_model(m, where):
    for name in [r.name for r in m.registers] + [mem.window for mem in m.members]:
        if name in RESERVED:
            raise GenError(f"{where}: '{name}' is a name the generated class uses itself")
    if m.kind == "map":
        seen = {}
        for reg in m.registers:
            ids = [v[0] for v in reg.views] + [fid for _, fid in reg.fields]
            for i in ids:
                if i in seen and seen[i] is not reg:
                    raise GenError(f"{where}: identifier 0x{i:08X} of {reg.name} also names {seen[i].name}")
                seen[i] = reg
        names = set()
        for reg in m.registers:
            if reg.name in names:
                raise GenError(f"{where}: register {reg.name} twice")
            names.add(reg.name)
            if reg.name in m.types:
                raise GenError(f"{where}: register {reg.name} has the name of a type")
            if m.unit == "byte" and reg.offset % (reg.width // 8):
                raise GenError(f"{where}: register {reg.name} at 0x{reg.offset:X} not aligned to its width")
        by_offset = {}
        for reg in m.registers:
            by_offset.setdefault(reg.offset, []).append(reg)
        for off, regs in by_offset.items():
            if len(regs) < 2:
                continue
            kinds = sorted(r.access for r in regs)
            if kinds == ["ro", "wo"] or all(r.shares_offset for r in regs):
                continue
            raise GenError(f"{where}: registers {', '.join(r.name for r in regs)} share offset 0x{off:X}; "
                           "only a write-only and a read-only register may, unless marked shares_offset")
        for reg in m.registers:
            if not reg.cached and reg.type.self_clearing:
                raise GenError(f"{where}: {reg.name}: a register without a cached value has no self-clearing bits")
    member_names = set()
    for mem in m.members:
        if mem.window in member_names:
            raise GenError(f"{where}: window {mem.window} twice")
        member_names.add(mem.window)
        if mem.target.extent() > mem.size:
            raise GenError(f"{where}: map {mem.target.name} (extent 0x{mem.target.extent():X}) does not fit "
                           f"window {mem.window} of size 0x{mem.size:X}")
        if m.span is not None and mem.offset + mem.size > m.span:
            raise GenError(f"{where}: window {mem.window} ends past the span 0x{m.span:X}")
    ordered = sorted(m.members, key=lambda x: x.offset)
    for a, b in zip(ordered, ordered[1:]):
        if a.offset + a.size > b.offset:
            raise GenError(f"{where}: windows {a.window} and {b.window} overlap")
    if m.kind == "map" and m.members:
        own_end = 0
        for r in m.registers:
            own_end = max(own_end, r.offset + (1 if m.unit == "register" else r.width // 8))
        for mem in m.members:
            for r in m.registers:
                if mem.offset <= r.offset < mem.offset + mem.size:
                    raise GenError(f"{where}: register {r.name} lies inside window {mem.window}")


# ----------------------------------------------------------------------------------------------------
# C++ emission


def hx(v, bits=32):
    return f"0x{v:0{(bits + 3) // 4}X}u" if bits <= 32 else f"0x{v:X}ull"


def kind_const(f):
    return {"bool": "arm::kFieldBool", "uint": "arm::kFieldUint", "lsb": "arm::kFieldLsb",
            "flag": "arm::kFieldFlag"}[f.kind]


def rec_expr(reg, index="extension"):
    return f"{reg.name}[{index}]" if reg.array else reg.name


def field_get(f, value_expr):
    return f"arm::fieldGet({value_expr}, {hx(f.mask, 64)}, {f.lsb}, {kind_const(f)})"


class Emitter:
    def __init__(self, m):
        self.m = m
        self.lines = []

    def w(self, text=""):
        self.lines.append(text)

    def emit_header(self):
        m = self.m
        self.w("// Generated by tools/regmapgen from " + os.path.basename(m.source) + "; do not edit.")
        self.w("#pragma once")
        self.w()
        self.w('#include "core/platform/status.h"')
        self.w('#include "core/platform/types.h"')
        self.w('#include "core/regaccess/dynamic_access.h"')
        self.w('#include "core/regaccess/regmap_runtime.h"')
        if m.kind == "map":
            self.w('#include "core/regmaps/map_table.h"')
        for inc in sorted({mem.target.include for mem in m.members}):
            self.w(f'#include "{inc}"')
        if composite_rules.placement_header(m.rules):
            self.w(f'#include "{composite_rules.placement_header(m.rules)}"')
        if m.accessor_header != DEFAULT_ACCESSOR_HEADER:
            self.w(f'#if __has_include("{m.accessor_header}")')
            self.w(f'#include "{m.accessor_header}"')
            self.w("#endif")
        else:
            self.w(f'#include "{m.accessor_header}"')
        self.w()
        self.w(f"namespace {m.namespace} {{")
        self.w()
        for ename, underlying, values in m.enums:
            scope, _, short = ename.rpartition("::")
            if scope:
                self.w(f"namespace {scope} {{")
            self.w(f"// Stored unvalidated: every value of the field's width is valid.")
            self.w(f"enum {short} : {underlying} {{")
            for vname, v in values.items():
                self.w(f"    {vname} = {int(v)},")
            self.w("};")
            if scope:
                self.w(f"}}  // namespace {scope}")
            self.w()
        if m.kind == "map":
            for line in emit_table(m):
                self.w(line)
        if m.kind != "map" or m.members:
            for line in emit_members_table(m):
                self.w(line)
        self.emit_class()
        bias_pattern.emit_after_class(self)
        self.w()
        self.emit_alias()
        self.w()
        self.w(f"}}  // namespace {m.namespace}")
        return "\n".join(self.lines) + "\n"

    def emit_alias(self):
        m = self.m
        guard = m.accessor_header != DEFAULT_ACCESSOR_HEADER
        self.w(f"// The map over its family's accessor.")
        if guard:
            self.w(f'#if __has_include("{m.accessor_header}")')
        self.w(f"using {m.class_name} = {m.template_name}<{m.accessor}>;")
        if guard:
            self.w("#endif")

    def emit_class(self):
        m = self.m
        if m.kind == "map":
            self.emit_leaf_class()
            return
        T = m.template_name
        self.w("// Composite of " + ", ".join(mem.window for mem in m.members) + ".")
        self.w("template <typename TAccessor>")
        self.w(f"class {T} final : public arm::tCompositeMap<TAccessor> {{")
        self.w("public:")
        self.w(f'    static constexpr const char* kDefaultName = "{m.name}";')
        self.w(f"    static constexpr u32 kRegisterCount = {sum(r.array[0] if r.array else 1 for r in m.registers)};")
        self.w(f"    // Accessor pointers in this map's tree (one per map object), for commit snooping.")
        self.w(f"    static constexpr u32 kAccessorSlotCount = {m.slot_count()};")
        self.w()
        for mem in m.members:
            self.w(f"    {self.member_type(mem)} {mem.window};")
        if m.slots:
            self.w("    // Maps of other owners that sit behind this one; never used by the map itself.")
        for slot in m.slots:
            self.w(f"    arm::tMapInterface* {slot} = nullptr;")
        if m.bus_names:
            self.w("    // Names composed from the registration name, for the users of the bus behind the map.")
        for field, _ in m.bus_names:
            self.w(f"    arm::tNameBuffer {field} = {{}};")
        self.w()
        self.emit_constructors()
        bias_pattern.emit_in_class(self)
        self.emit_member_list()
        self.w("};")

    def emit_leaf_class(self):
        """A leaf map: its typed records over the shared table engine (arm::tTableMap)."""
        m = self.m
        T = m.template_name
        self.w(f"// {len(m.registers)} registers" + (", no shadow values" if not any(r.cached for r in m.registers) else "") +
               (", starting dirty" if m.start_dirty else "") + ".")
        self.w("template <typename TAccessor>")
        self.w(f"class {T} final : public arm::tTableMap<{T}<TAccessor>, TAccessor> {{")
        self.w("public:")
        self.w(f'    static constexpr const char* kDefaultName = "{m.name}";')
        self.w(f"    static constexpr u32 kRegisterCount = {sum(r.array[0] if r.array else 1 for r in m.registers)};")
        self.w(f"    // Accessor pointers in this map's tree (one per map object), for commit snooping.")
        self.w(f"    static constexpr u32 kAccessorSlotCount = {m.slot_count()};")
        self.w(f"    static constexpr const arm::tMapDesc& kTable = {table_scope(m)}::kMap;")

        def widths(regs):
            return " | ".join(f"arm::kBus{w}" for w in sorted({r.width for r in regs})) or "0u"
        self.w(f"    static constexpr u32 kReadWidths = {widths([r for r in m.registers if r.readable])};")
        self.w(f"    static constexpr u32 kWriteWidths = {widths([r for r in m.registers if r.writable])};")
        if not m.members:
            self.w("    static constexpr const arm::tMembersDesc* kMemberLayout = nullptr;")
        self.w()
        for t in m.types.values():
            self.emit_type(t)
        # A register whose layout is a shared type is still reachable under its own type name.
        aliases = [("t" + reg.name, reg.type.name) for reg in m.registers
                   if reg.type.name != "t" + reg.name and "t" + reg.name not in m.types]
        for alias, target in dict(aliases).items():
            self.w(f"    using {alias} = {target};")
        if aliases:
            self.w()
        for reg in m.registers:
            if reg.array:
                self.w(f"    {reg.type.name} {reg.name}[{reg.array[0]}];")
            else:
                self.w(f"    {reg.type.name} {reg.name};")
        for mem in m.members:
            self.w(f"    {self.member_type(mem)} {mem.window};")
        self.w()
        self.w(f"    {T}(TAccessor* mapAccessor, u32 base, u32 offset, u32 size)")
        self.w(f"        : {T}(mapAccessor, arm::tWindow{{base, offset, size}}) {{}}")
        if m.board_constructor:
            self.w(f"    {T}(TAccessor* mapAccessor, u32 boardBase) : {T}(mapAccessor, arm::tWindow{{boardBase, 0, 0xFFFFFFFFu}}) {{}}")
        self.w("    // Placed by a parent map, or built from a window record.")
        self.w(f"    {T}(TAccessor* mapAccessor, const arm::tWindow& window)")
        inits = [f"arm::tTableMap<{T}<TAccessor>, TAccessor>(mapAccessor, window)"]
        inits += [f"{mem.window}(mapAccessor, {composite_rules.place_call(m.rules, 'window', mem.offset, mem.size)})"
                  for mem in m.members]
        self.w("        : " + ",\n          ".join(inits) + " {")
        self.w("        this->start();")
        self.w("    }")
        self.w()
        for line in composite_rules.placement_function(m.rules):
            self.w(line)
        if m.members:
            self.emit_member_walks()
        self.emit_private()
        self.w("};")

    def emit_member_walks(self):
        """A map with members: the engine walks its own table, then each member in order."""
        self.emit_member_list()
        self.w("    static constexpr const arm::tMembersDesc* kMemberLayout = &kLayout;")
        self.w()

    def emit_member_list(self):
        """The members as the shared walks take them: the layout table, the members in declaration
        order, the bus-name buffers; then the accessor walk, which stays typed."""
        m = self.m
        self.w(f"    static constexpr u32 kMemberCount = {len(m.members)};")
        self.w(f"    static constexpr arm::tMembersDesc kLayout{{kDefaultName, "
               f"{table_scope(m)}::kMembers, {table_scope(m)}::kSteps, "
               f"{table_scope(m) + '::kBusNames' if m.bus_names else 'nullptr'}, "
               f"{'&arm::placeSubMap' if m.rules.placement.body is None else '&placeMember'}, "
               f"{len(m.members)}, {len(composite_rules.steps(m.rules, m))}, {len(m.bus_names)}, "
               f"{'true' if m.rules.errors == 'rollback' else 'false'}}};")
        self.w("    arm::tMapNode* memberAt(u32 index) override {")
        self.w("        switch (index) {")
        for i, mem in enumerate(m.members):
            self.w(f"            case {i}: return &{mem.window};")
        self.w("            default: return nullptr;")
        self.w("        }")
        self.w("    }")
        if m.bus_names:
            self.w("    arm::tNameBuffer* busNameAt(u32 index) override {")
            self.w("        switch (index) {")
            for i, (field, _) in enumerate(m.bus_names):
                self.w(f"            case {i}: return &{field};")
            self.w("            default: return nullptr;")
            self.w("        }")
            self.w("    }")
        if m.name_helper:
            self.w("    // out := prefix + \"_\" + suffix: the names the registration composes.")
            self.w("    static bool arm_append_name(const char* prefix, const char* suffix, arm::tNameBuffer& out,")
            self.w("                                nQOAPALS100::tStatus& status) {")
            self.w("        return arm::composeName(prefix, suffix, out, status);")
            self.w("    }")
        self.w("    // Visits every accessor pointer of the tree: this map's, then its members' in order.")
        self.w("    template <typename TVisit>")
        self.w("    void forEachAccessorSlot(TVisit&& visit) {")
        self.w("        visit(this->accessor);")
        for mem in m.members:
            self.w(f"        {mem.window}.forEachAccessorSlot(visit);")
        self.w("    }")
        self.w()

    def member_type(self, mem):
        t = mem.target
        return f"::{t.namespace}::{t.template_name}<TAccessor>"

    def emit_type(self, t):
        m = self.m
        vt = value_type(t.width)
        regs = ", ".join(r.name for r in t.users)
        self.w(f"    // {regs}: {t.width} bits, " + {"rw": "read-write", "ro": "read-only", "wo": "write-only"}[t.access] +
               (f", self-clearing {hx(t.self_clearing, t.width)}" if t.self_clearing else "") + ".")
        W = t.width
        writable = "true" if t.access in ("rw", "wo") else "false"
        readable = "true" if t.access in ("rw", "ro") else "false"
        if t.cached:
            base = f"arm::tTypedRecord<{m.template_name}, {vt}, {W}, {readable}, {writable}, {hx(t.self_clearing, 64)}>"
        else:
            as_is = "true" if m.flavour == ifw.FLAVOUR else "false"
            base = f"arm::tTypedDirectRecord<{m.template_name}, {vt}, {W}, {readable}, {writable}, {as_is}>"
        if not t.fields:
            self.w(f"    using {t.name} = {base};")
            return
        self.w(f"    class {t.name} : public {base} {{")
        self.w("    public:")
        # One row per field: the typed accessors its layouts give (map_table.h).
        for f in t.fields:
            at = accessor_type(f)
            spec = f"{at}, {f.name}, {hx(f.mask, 64)}, {f.lsb}, {kind_const(f)}"
            layouts = ("R" if "R" in f.layouts else "") + ("W" if "W" in f.layouts else "")
            if t.cached:
                macro = {"RW": "ARM_FIELD_RW", "R": "ARM_FIELD_RO", "W": "ARM_FIELD_WO", "": "ARM_FIELD_KEPT"}[layouts]
                self.w(f"        {macro}({t.name}, {spec})")
            elif layouts:
                self.w(f"        ARM_DIRECT_{layouts}({W}, {spec})")
        self.w("    };")
        self.w()

    def emit_constructors(self):
        m = self.m
        T = m.template_name
        if bias_pattern.constructor_is_function(m):
            self.w(f"    {T}(TAccessor* mapAccessor, nQOAPALS100::tStatus& status, u32 base, u32 offset, u32 size);")
        else:
            self.w(f"    {T}(TAccessor* mapAccessor, nQOAPALS100::tStatus& status, u32 base, u32 offset, u32 size)")
            self.w(f"        : {T}(mapAccessor, arm::tWindow{{base, offset, size}}) {{}}")
        if m.board_constructor:
            self.w("    // A board's container: its members' windows are fixed from the board base; its own window")
            self.w("    // covers the whole bus.")
            self.w(f"    {T}(TAccessor* mapAccessor, u32 boardBase) : {T}(mapAccessor, arm::tWindow{{boardBase, 0, 0xFFFFFFFFu}}) {{}}")
        self.w("    // Placed by a parent map, or built from a window record.")
        self.w(f"    {T}(TAccessor* mapAccessor, const arm::tWindow& window)")
        inits = ["arm::tCompositeMap<TAccessor>(mapAccessor, window, kLayout)"]
        inits += [f"{mem.window}(mapAccessor, {composite_rules.place_call(m.rules, 'window', mem.offset, mem.size)})"
                  for mem in m.members]
        self.w("        : " + ",\n          ".join(inits) + " {")
        self.w("        this->start();")
        self.w("    }")
        self.w()
        for line in composite_rules.placement_function(m.rules):
            self.w(line)

    def emit_private(self):
        m = self.m
        if m.kind == "composite":
            return
        T = m.template_name
        self.w("    // The record of table register reg (element of an array), for the engine.")
        self.w("    static void* recordOf(arm::tMapNode* map, u32 reg, u32 element) {")
        if not m.registers:
            self.w("        (void)map;")
            self.w("        (void)reg;")
            self.w("        (void)element;")
            self.w("        return nullptr;")
        else:
            self.w(f"        {T}& self = static_cast<{T}&>(*map);")
            if not any(r.array for r in m.registers):
                self.w("        (void)element;")
            self.w("        switch (reg) {")
            for i, reg in enumerate(m.registers):
                self.w(f"            case {i}: return static_cast<{record_base(reg)}*>(&self.{rec_expr(reg, 'element')});")
            self.w("            default: return nullptr;")
            self.w("        }")
        self.w("    }")


def record_base(reg):
    if not reg.cached:
        return "arm::tOwnedRecord<arm::tDirectRecord>"
    return f"arm::tOwnedRecord<arm::tCachedRecord<{value_type(reg.width)}>>"


def table_scope(m):
    return f"::{m.namespace}::table_{m.name}"


KIND_CODE = {"bool": 0, "uint": 1, "lsb": 2, "flag": 3}


OPS = {"get": 1, "set": 2, "read": 4, "write": 8, "flush": 16, "refresh": 32, "format": 64}


def table_rows(m):
    """The rows of the map's constant table: registers, fields, identifiers (sorted, each with the
    operations that accept it) and the field lists getRegisterFormat reports."""
    by_register = m.flush_ids == "register"
    if m.flavour == ifw.FLAVOUR:
        serves = ifw.flush_serves
    else:
        serves = lambda reg: reg.writable or not reg.cached

    def ops(**accepts):
        return sum(OPS[name] for name, yes in accepts.items() if yes)
    fields, field_index = [], {}
    formats, format_index = [], {}
    ids = []
    regs = []
    for ri, reg in enumerate(m.registers):
        flags = (1 if reg.cached else 0) | (2 if reg.readable else 0) | (4 if reg.writable else 0)
        count, stride = reg.array if reg.array else (0, 0)
        regs.append((reg.reset, reg.type.self_clearing, reg.offset, stride, count, reg.width, flags, reg.name))
        for vid, layout in reg.views:
            accepted = ops(get=reg.cached, set=reg.cached and reg.writable, read=reg.readable, write=reg.writable,
                           flush=serves(reg), refresh=reg.cached and reg.readable, format=True)
            fmt = tuple((f.ftype, f.mask) for f, _ in view_layout_fields(reg, layout))
            first = 0
            if fmt:
                if fmt not in format_index:
                    format_index[fmt] = len(formats)
                    formats.extend(fmt)
                first = format_index[fmt]
            ids.append((vid, ri, 0xFFFF, first, len(fmt), accepted,
                        reg.name + (" (read layout)" if layout == "R" and reg.access == "rw" else "")))
        for f, fid in reg.fields:
            key = (f.mask, f.lsb, KIND_CODE[f.kind])
            if key not in field_index:
                field_index[key] = len(fields)
                fields.append(key)
            accepted = ops(get=reg.cached, set=reg.cached and "W" in f.layouts, read="R" in f.layouts,
                           write="W" in f.layouts, flush=by_register and serves(reg),
                           refresh=by_register and reg.cached and reg.readable)
            ids.append((fid, ri, field_index[key], 0, 0, accepted, f"{reg.name}.{f.name}"))
    if len(regs) > 0xFFFF or len(fields) >= 0xFFFF or len(formats) > 0xFFFF or len(ids) > 0xFFFF:
        raise GenError(f"{m.name}: too large for the table's index widths")
    ids.sort(key=lambda e: e[0])
    return regs, fields, ids, formats


def ids_accepting(m, op):
    """The identifiers of a leaf map that operation op accepts (after its own reduction of the id)."""
    return {row[0] for row in table_rows(m)[2] if row[5] & OPS[op]}


def emit_table(m):
    """The map's constant description, as the shared engine reads it."""
    by_register = m.flush_ids == "register"
    regs, fields, ids, formats = table_rows(m)
    regs = [f"    {{{hx(reset, 64)}, {hx(clear, 64)}, {hx(off)}, {hx(stride)}, {count}, {width}, {flags}}},  // {name}"
            for reset, clear, off, stride, count, width, flags, name in regs]
    flags = ((1 if m.start_dirty else 0) | (2 if by_register else 0) | (4 if m.flavour == ifw.FLAVOUR else 0))
    L = [f"// {m.name} as the shared engine reads it.", f"namespace table_{m.name} {{"]
    if regs:
        L.append("inline constexpr arm::tRegisterDesc kRegisters[] = {")
        L += regs
        L.append("};")
    if fields:
        L.append("inline constexpr arm::tFieldDesc kFields[] = {")
        L += [f"    {{{hx(mask, 64)}, {lsb}, {kind}}}," for mask, lsb, kind in fields]
        L.append("};")
    if ids:
        L.append("inline constexpr arm::tIdDesc kIds[] = {")
        L += [f"    {{{hx(i)}, {r}, {hx(fi, 16) if fi == 0xFFFF else fi}, {first}, {n}, {ops}}},  // {name}"
              for i, r, fi, first, n, ops, name in ids]
        L.append("};")
    if formats:
        L.append("inline constexpr arm::tFieldFormat kFormats[] = {")
        L += [f"    {{arm::FieldType({t}), {hx(mask, 64)}}}," for t, mask in formats]
        L.append("};")
    L.append(f'inline constexpr arm::tMapDesc kMap{{"{m.version}", "{m.oldest}", {"kRegisters" if regs else "nullptr"}, '
             f"{'kFields' if fields else 'nullptr'}, {'kIds' if ids else 'nullptr'}, "
             f"{'kFormats' if formats else 'nullptr'}, {len(regs)}, {len(ids)}, {flags}}};")
    L.append(f"}}  // namespace table_{m.name}")
    L.append("")
    return L


def emit_members_table(m):
    """Where a map's members sit and the steps of its registration, as the shared walks read them."""
    L = [f"// The members of {m.name} and its registration steps.", f"namespace table_{m.name} {{"]
    L.append("inline constexpr arm::tMemberDesc kMembers[] = {")
    L += [f'    {{{hx(mem.offset)}, {hx(mem.size)}, "{mem.suffix}"}},' for mem in m.members]
    if not m.members:
        L.append("    {0, 0, nullptr},")
    L.append("};")
    index = {id(mem): i for i, mem in enumerate(m.members)}
    rows = []
    for step in composite_rules.steps(m.rules, m):
        if step == "self":
            rows.append("    {arm::kStepSelf, 0},")
        elif step == "bus_names":
            rows.append("    {arm::kStepBusNames, 0},")
        else:
            rows.append(f"    {{arm::kStepMember, {index[id(step)]}}},  // {step.window}")
    L.append("inline constexpr arm::tStepDesc kSteps[] = {")
    L += rows
    L.append("};")
    if m.bus_names:
        L.append("inline constexpr const char* kBusNames[] = {" + ", ".join(f'"{suffix}"' for _, suffix in m.bus_names) + "};")
    L.append(f"}}  // namespace table_{m.name}")
    L.append("")
    return L


# ----------------------------------------------------------------------------------------------------
# Description tables for the golden tests


def emit_description(m, nested=False):
    """The description header; nested, its tables sit in blocks inside one `namespace <map's> {`, the
    shape a body shared between revisions needs (the same C++ as the flat one)."""
    L = []
    L.append("// Generated by tools/regmapgen from " + os.path.basename(m.source) + "; do not edit.")
    L.append("// The map's data as a table, for tests that check the generated class against it.")
    L.append("#pragma once")
    L.append("")
    L.append('#include "core/regaccess/regmap_description.h"')
    L.append('#include "core/regmaps/map_table.h"')
    L.append(f'#include "{m.include}"')
    L.append("")
    # Per map, since several maps may share one C++ namespace; "description" reaches the tables of
    # the one map of a namespace that a translation unit includes.
    if nested:
        L.append(f"namespace {m.namespace} {{")
        L.append("")
    L.append(f"namespace {'' if nested else m.namespace + '::'}description_{m.name} {{")
    L.append("")
    L.append("template <typename TAccessor>")
    L.append(f"using tMap = {m.template_name}<TAccessor>;")
    L.append(f'inline constexpr const char* kName = "{m.name}";')
    L.append(f'inline constexpr const char* kVersion = "{m.version}";')
    L.append(f'inline constexpr const char* kOldestCompatibleVersion = "{m.oldest}";')
    L.append(f"inline constexpr bool kShadow = {'true' if m.shadow else 'false'};")
    L.append(f"inline constexpr bool kStartDirty = {'true' if m.start_dirty else 'false'};")
    L.append(f"inline constexpr bool kComposite = {'true' if m.kind == 'composite' else 'false'};")
    L.append(f"inline constexpr u32 kAddressUnit = {1 if m.unit == 'register' else 0};")
    # The engine's table of a leaf map (composites have none).
    L.append("inline constexpr const arm::tMapDesc* kTable = " +
             (f"&{table_scope(m)}::kMap;" if m.kind == "map" else "nullptr;"))
    fields = []
    regs = []
    for reg in m.registers:
        first = len(fields)
        for f, fid in reg.fields:
            layouts = (1 if "W" in f.layouts else 0) | (2 if "R" in f.layouts else 0)
            kind = {"bool": 0, "uint": 1, "lsb": 2, "flag": 3}[f.kind]
            fields.append(f'    {{"{f.name}", {hx(fid)}, {hx(f.mask, 64)}, {f.lsb}, {f.width}, {f.ftype}, {layouts}, {kind}}},')
        wview = next((v for v, l in reg.views if l == "W"), 0)
        rview = next((v for v, l in reg.views if l == "R"), 0)
        access = {"rw": 3, "ro": 2, "wo": 1}[reg.access]
        count, stride = reg.array if reg.array else (1, 0)
        regs.append(f'    {{"{reg.name}", {hx(reg.offset)}, {hx(reg.key)}, {reg.width}, {access}, {hx(reg.reset, 64)}, '
                    f"{hx(reg.type.self_clearing, 64)}, {hx(wview)}, {hx(rview)}, {count}, {stride}, {first}, "
                    f"{len(reg.fields)}, {'true' if reg.cached else 'false'}}},")
    L.append(f"inline constexpr u32 kRegisterDescCount = {len(regs)};")
    L.append(f"inline constexpr u32 kFieldDescCount = {len(fields)};")
    if regs:
        L.append("inline constexpr arm::desc::tRegisterDesc kRegisters[] = {")
        L.extend(regs)
        L.append("};")
    else:
        L.append("inline constexpr const arm::desc::tRegisterDesc* kRegisters = nullptr;")
    if fields:
        L.append("inline constexpr arm::desc::tFieldDesc kFields[] = {")
        L.extend(fields)
        L.append("};")
    else:
        L.append("inline constexpr const arm::desc::tFieldDesc* kFields = nullptr;")
    L.append("")
    if nested:
        L.append(f"}}  // namespace description_{m.name}")
        L.append("")
        L.append("namespace description {")
        L.append(f"using namespace description_{m.name};")
        L.append("}  // namespace description")
        L.append(f"}}  // namespace {m.namespace}")
        return "\n".join(L) + "\n"
    L.append(f"}}  // namespace {m.namespace}::description_{m.name}")
    L.append("")
    L.append(f"namespace {m.namespace}::description {{")
    # qualified from the global namespace when an enumeration's namespace repeats the map's first one
    # ("nA" holding "nA::nA::tKind"), which the unqualified name would find first
    first = m.namespace.split("::")[0]
    shadowed = any(e[0].split("::")[0] == first for e in m.enums if "::" in e[0])
    L.append(f"using namespace {'::' if shadowed else ''}{m.namespace}::description_{m.name};")
    L.append(f"}}  // namespace {m.namespace}::description")
    return "\n".join(L) + "\n"


# ----------------------------------------------------------------------------------------------------


def emit_catalog(models):
    """One table over the description tables of a set of maps, so that a tool can find a map's registers
    and fields by its default name (the last part of a registration name)."""
    L = ["// Generated by tools/regmapgen; do not edit.",
         "// Every map of the set with its description tables, for look-ups of register and field names.",
         "#pragma once", "", '#include "core/regaccess/regmap_description.h"', '#include "core/regmaps/map_table.h"']
    for m in models:
        L.append(f'#include "{m.include[:-2]}_desc.h"')
    L += ["", "namespace arm::catalog {", "",
          "struct tMapEntry {",
          "    const char* name;   // default name: a registration name ends with it",
          "    const char* scope;  // the map's namespace",
          "    const arm::desc::tRegisterDesc* registers;",
          "    u32 registerCount;",
          "    const arm::desc::tFieldDesc* fields;",
          "    u32 fieldCount;",
          "    bool composite;",
          "    // The names containers register the map under (window and map name), tab-separated: maps",
          "    // that share a default name are told apart by them.",
          "    const char* placements;",
          "    const arm::tMapDesc* table;  // the engine's table; null for a composite",
          "};", "",
          "inline constexpr tMapEntry kMaps[] = {"]
    # A member registers under its container's registration name, "_" and its suffix; the container's
    # registration name ends with the container's name, so both tails name the member.
    placements = {}
    for parent in models:
        for mem in parent.members:
            names = placements.setdefault((mem.target.namespace, mem.target.name), [])
            for tail in (mem.suffix, f"{parent.name}_{mem.suffix}"):
                if tail not in names:
                    names.append(tail)
    for m in models:
        d = f"::{m.namespace}::description_{m.name}"
        placed = "\\t".join(sorted(placements.get((m.namespace, m.name), [])))
        L.append(f'    {{"{m.name}", "{m.namespace}", {d}::kRegisters, {d}::kRegisterDescCount, {d}::kFields, '
                 f'{d}::kFieldDescCount, {d}::kComposite, "{placed}", {d}::kTable}},')
    L += ["};", f"inline constexpr u32 kMapCount = {len(models)};", "", "}  // namespace arm::catalog", ""]
    return "\n".join(L)


def is_register_set(loader, path):
    """A [registers] file: a layout that maps include; it makes no class of its own."""
    data = loader.load_file(path)
    return "registers" in data and "map" not in data and "composite" not in data


def all_models(loader, files):
    models = []
    for path in files:
        if is_register_set(loader, path):
            continue
        for rev in loader.revisions(path):
            models.append(loader.model(path, rev))
    return models


def rendered(models):
    """{include path: text} of every file the maps give: per map its header and description header, and
    the bodies that revisions of one description share (shared_body.py)."""
    by_source = {}
    for m in models:
        by_source.setdefault(m.source, []).append(m)
    out = {}
    for source, group in by_source.items():
        headers = [(m.include, m.namespace, m.rev, Emitter(m).emit_header()) for m in group]
        descs = [(m.include[:-2] + "_desc.h", m.namespace, m.rev, emit_description(m, nested=True))
                 for m in group]
        flat = {m.include[:-2] + "_desc.h": m for m in group}
        if len(group) < 2:
            out.update((path, text) for path, _, _, text in headers)
            out.update((path, emit_description(m)) for path, m in flat.items())
            continue
        base = group[0].include[:-2]
        if group[0].rev and base.endswith("_" + group[0].rev):
            base = base[:-len(group[0].rev) - 1]
        out.update(shared_body.share(headers, base, "", source))
        nested = {path: text for path, _, _, text in descs}
        for path, text in shared_body.share(descs, base, "_desc", source).items():
            # a description that shares nothing keeps the flat form
            out[path] = emit_description(flat[path]) if nested.get(path) == text else text
    return out


def outputs_of(rendered_files, outdir):
    return [os.path.join(outdir, path) for path in rendered_files]


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


FORMAT = False


def formatted(text):
    """With --format, the repository's clang-format style when the tool is there; the text as emitted
    otherwise. The build does not ask for it: one formatter process per file cost most of its time."""
    if not FORMAT:
        return text
    tool = shutil.which("clang-format")
    if tool is None or not os.path.exists(os.path.join(REPO, ".clang-format")):
        return text
    try:
        result = subprocess.run([tool, "--style=file", f"--assume-filename={REPO}/core/regmaps/generated.h"],
                                input=text, capture_output=True, text=True, check=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return text
    return result.stdout


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True)
    p.add_argument("--prefix", default="")
    p.add_argument("--out")
    p.add_argument("--list-outputs", action="store_true")
    p.add_argument("--check", action="store_true")
    p.add_argument("--stamp")
    p.add_argument("--catalog", help="also write one header listing every map's description tables")
    p.add_argument("--catalog-only", action="store_true", help="write (or list) the catalogue alone")
    p.add_argument("--format", action="store_true", help="format the outputs with clang-format")
    p.add_argument("files", nargs="+")
    a = p.parse_args(argv)
    global FORMAT
    FORMAT = a.format
    loader = Loader(a.root, a.prefix)
    try:
        models = all_models(loader, sorted(a.files))
        if a.catalog_only and not a.catalog:
            raise GenError("--catalog-only needs --catalog")
        files = {} if a.catalog_only or a.check else rendered(models)
        if a.list_outputs:
            for o in outputs_of(files, a.out or "."):
                print(o.replace(os.sep, "/"))
            if a.catalog:
                print(a.catalog.replace(os.sep, "/"))
            return 0
        if a.check:
            return 0
        if not a.out:
            raise GenError("--out is required")
        for path, text in files.items():
            write_if_changed(os.path.join(a.out, path), formatted(text))
        if a.catalog:
            write_if_changed(a.catalog, formatted(emit_catalog(models)))
        if a.stamp:
            with open(a.stamp, "w") as f:
                f.write("ok\n")
    except GenError as e:
        print(f"regmapgen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
