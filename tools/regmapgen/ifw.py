"""The instruction-framework flavour of register maps (`flavour = "ifw"` in `[map]`).

Blocks reached through register-port instructions describe each register by one of five kinds instead
of `access` and `cached`, and their strobes by a mask. This module turns such a description into the
generator's ordinary keys before the model is built, checks what only this flavour requires, and tells
the emitter which identifiers `flush` serves.

| kind           | layout | record   | access              |
|----------------|--------|----------|---------------------|
| `read-write`   | write  | cached   | rw                  |
| `write-only`   | write  | cached   | wo                  |
| `status`       | read   | cached   | ro                  |
| `direct-read`  | read   | uncached | ro                  |
| `direct-write` | write  | uncached | wo, or rw with `readable = true` |
"""

FLAVOUR = "ifw"
ACCESSOR = "qoifw::InstructionTargetMXRM"
ACCESSOR_HEADER = "core/regaccess/ifw/instruction_target_mxrm.h"

KINDS = {
    "read-write": ("rw", True),
    "write-only": ("wo", True),
    "status": ("ro", True),
    "direct-read": ("ro", False),
    "direct-write": ("wo", False),
}

# Keys this flavour derives itself; a description that gives them would contradict its kinds.
DERIVED_REG_KEYS = ("access", "cached", "self_clearing")
FIXED_HEAD = {"key": "number", "readonly_view": "read", "shadow": True, "flush_ids": "views",
              "field_position": "reversed"}


class FlavourError(Exception):
    pass


def applies(head):
    return head is not None and head.get("flavour") == FLAVOUR


def prepare(head, data, where):
    """A copy of the description with kinds and strobes turned into the generator's keys."""
    head = dict(head)
    for key, value in FIXED_HEAD.items():
        if key in head and head[key] != value:
            raise FlavourError(f"{where}: an instruction-framework map has {key} = {value!r}")
        head[key] = value
    head.setdefault("width", 64)
    head.setdefault("accessor", ACCESSOR)
    head.setdefault("accessor_header", ACCESSOR_HEADER)
    if head["width"] not in (32, 64):
        raise FlavourError(f"{where}: registers are 32 or 64 bits wide")

    types = {name: dict(t) for name, t in data.get("type", {}).items()}
    strobes = {}  # type name -> (mask, register name)
    regs = []
    for r in head.get("regs", []):
        if "include" in r:
            raise FlavourError(f"{where}: an instruction-framework map lists its registers itself")
        name = r.get("name")
        rw = f"{where} register {name}"
        for key in DERIVED_REG_KEYS:
            if key in r:
                raise FlavourError(f"{rw}: '{key}' follows from the kind")
        kind = r.get("kind")
        if kind not in KINDS:
            raise FlavourError(f"{rw}: kind must be one of {', '.join(KINDS)}")
        access, cached = KINDS[kind]
        readable = r.get("readable")
        if readable is not None and kind != "direct-write":
            raise FlavourError(f"{rw}: only a direct-write register says whether it is readable")
        if kind == "direct-write" and readable:
            access = "rw"
        width = int(r.get("width", head["width"]))
        if width not in (32, 64):
            raise FlavourError(f"{rw}: registers are 32 or 64 bits wide")
        strobe = int(r.get("strobe", 0))
        if strobe and kind not in ("read-write", "write-only"):
            raise FlavourError(f"{rw}: strobes belong to cached write-layout registers")
        if strobe >> width:
            raise FlavourError(f"{rw}: strobe mask wider than the register")
        copy = {k: v for k, v in r.items() if k not in ("kind", "readable", "strobe")}
        copy["access"] = access
        copy["cached"] = cached
        fields = r.get("fields")
        if fields is None:
            tname = r.get("type", "t" + str(name))
            fields = types.get(tname, {}).get("fields", [])
            if strobe:
                earlier = strobes.get(tname)
                if earlier is not None and earlier[0] != strobe:
                    raise FlavourError(f"{rw}: shares type {tname} with {earlier[1]} but not its strobes")
                strobes[tname] = (strobe, name)
                if tname in types:
                    types[tname]["self_clearing"] = strobe
                else:
                    types[tname] = {"fields": [], "self_clearing": strobe}
            elif tname in strobes:
                raise FlavourError(f"{rw}: shares type {tname} with {strobes[tname][1]} but not its strobes")
        elif strobe:
            copy["self_clearing"] = strobe
        for f in fields:
            check_field(f, rw)
        regs.append(copy)
    head["regs"] = regs
    data = dict(data)
    data["map"] = head
    data["type"] = types
    return head, data


def check_field(f, where):
    for key in ("pulse", "flag", "lsb_only"):
        if key in f:
            raise FlavourError(f"{where} field {f.get('name')}: '{key}' is not part of this flavour "
                               "(strobes are per register, numeric one-bit fields say numeric = true)")


def check(m, where):
    """Checks on the built model: numeric one-bit fields off bit 0, members of the same flavour."""
    for reg in m.registers:
        for f, _ in reg.fields:
            if f.kind == "lsb" and f.lsb == 0:
                raise FlavourError(f"{where} register {reg.name} field {f.name}: "
                                   "a one-bit field at bit 0 is boolean")
    for mem in m.members:
        if getattr(mem.target, "flavour", None) != FLAVOUR:
            raise FlavourError(f"{where}: member {mem.window} is not an instruction-framework map")


def flush_serves(reg):
    """flush serves write-layout registers only: a cached one is written, a direct-write one is
    accepted without hardware access; status and direct-read registers are refused."""
    return reg.writable
