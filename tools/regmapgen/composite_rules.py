"""Per-map choices of a map that holds member maps: where each member sits inside the parent's window,
in which order the registrations are made, and what a failed registration leaves behind.

A description picks them in its [map] or [composite] table:

  placement = "intersect"          # default: the parent's window intersected with the member's extent
            | "unclipped"          # base B - S + o, start 0; size 0 when B + o < S or o >= S + Z, else
                                   # min(S + Z - o, n); the start side is not clipped; modulo 2^32
            | "offset"             # base B + o, start 0; size 0 when Z <= o, else min(Z - o, n)
            | "fixed"              # base B + o, start 0, size n whatever the parent's window
            | "pwrctrl"            # as unclipped, with the end S + Z taken without wrapping; the C++
                                   # is nZR1Placement::placePwrCtrlSubMap, which the map's header includes
  registration_order = ["self", "bus_names", "<window>", ...]
                                   # default: self, bus names, members in declaration order; every
                                   # member and (when there are bus names) "bus_names" exactly once
  registration_errors = "stop"     # default: after a failure every later step does nothing
                      | "rollback" # after a failure the names this call added are removed again

Interface for the emitter: parse(head, model, where) -> Rules; place_call(rules, window_expr, offset,
size) -> C++ expression of the member's window; placement_function(rules) -> lines of the class's
static placeMember (none for the default); steps(rules, model) -> ordered registration steps. place()
computes the same windows in Python, for placement tables.
"""

MASK32 = 0xFFFFFFFF


class RuleError(Exception):
    pass


def _intersect(parent, offset, size):
    base, start, wsize = parent
    low = max(start, offset)
    high = min(start + wsize, offset + size)
    if high <= low:
        return ((base + offset - start) & MASK32, 0, 0)
    return ((base + low - start) & MASK32, low - offset, high - low)


def _unclipped(parent, offset, size):
    base, start, wsize = parent
    member_base = (base - start + offset) & MASK32
    end = (start + wsize) & MASK32
    if ((base + offset) & MASK32) < start or offset >= end:
        return (member_base, 0, 0)
    return (member_base, 0, min((end - offset) & MASK32, size))


def _offset(parent, offset, size):
    base, _, wsize = parent
    member_base = (base + offset) & MASK32
    if wsize <= offset:
        return (member_base, 0, 0)
    return (member_base, 0, min(wsize - offset, size))


def _fixed(parent, offset, size):
    return ((parent[0] + offset) & MASK32, 0, size)


def _pwrctrl(parent, offset, size):
    base, start, wsize = parent
    member_base = (base - start + offset) & MASK32
    end = start + wsize  # not wrapped
    if ((base + offset) & MASK32) < start or end <= offset:
        return (member_base, 0, 0)
    return (member_base, 0, min(end - offset, size))


class Placement:
    def __init__(self, name, place, comment, body, header=None):
        self.name = name
        self.place = place
        self.comment = comment
        self.body = body  # C++ statements of placeMember, None for the shared run-time's rule
        self.header = header  # header the generated map includes for the body, if any


PLACEMENTS = {
    "intersect": Placement("intersect", _intersect, None, None),
    "unclipped": Placement(
        "unclipped", _unclipped,
        "Member windows start at 0 at base B - S + o; the start side is not clipped, so a member below the\n"
        "parent's start keeps its size (its accesses then leave the parent's window). Modulo 2^32.",
        ["const u32 base = parent.baseAddress - parent.windowOffset + memberOffset;",
         "const u32 end = parent.windowOffset + parent.windowSize;",
         "if (parent.baseAddress + memberOffset < parent.windowOffset || memberOffset >= end) {",
         "    return arm::tWindow{base, 0, 0};",
         "}",
         "const u32 room = end - memberOffset;",
         "return arm::tWindow{base, 0, room < memberSize ? room : memberSize};"]),
    "offset": Placement(
        "offset", _offset,
        "Member windows start at 0 at base B + o; the size is what is left of the parent's window, at most\n"
        "the member's span, and 0 when the parent's window ends at or before the member.",
        ["const u32 base = parent.baseAddress + memberOffset;",
         "if (parent.windowSize <= memberOffset) return arm::tWindow{base, 0, 0};",
         "const u32 room = parent.windowSize - memberOffset;",
         "return arm::tWindow{base, 0, room < memberSize ? room : memberSize};"]),
    "fixed": Placement(
        "fixed", _fixed,
        "Member windows are fixed: base B + o, start 0 and the member's full span, whatever the parent's size.",
        ["return arm::tWindow{parent.baseAddress + memberOffset, 0, memberSize};"]),
    "pwrctrl": Placement(
        "pwrctrl", _pwrctrl,
        "The power-control FPGA's rule: base B - S + o, start 0; the start side is not clipped.",
        ["return ::nZR1Placement::placePwrCtrlSubMap(parent, memberOffset, memberSize);"],
        header="core/regmaps/zr1/pwrctrl_placement.h"),
}

ERROR_MODES = ("stop", "rollback")


class Rules:
    def __init__(self, placement, order, errors):
        self.placement = placement  # Placement
        self.order = order  # None (default) or list of tokens
        self.errors = errors

    @property
    def is_default(self):
        return self.placement.name == "intersect" and self.order is None and self.errors == "stop"


def parse(head, model, where):
    """Reads the choices of one description; model has .members (with .window) and .bus_names."""
    name = head.get("placement", "intersect")
    if name not in PLACEMENTS:
        raise RuleError(f"{where}: placement must be one of {', '.join(PLACEMENTS)}")
    errors = head.get("registration_errors", "stop")
    if errors not in ERROR_MODES:
        raise RuleError(f"{where}: registration_errors must be stop or rollback")
    order = head.get("registration_order")
    if order is not None:
        windows = [mem.window for mem in model.members]
        expected = ["self"] + (["bus_names"] if model.bus_names else []) + windows
        if not isinstance(order, list) or sorted(order) != sorted(expected):
            raise RuleError(f"{where}: registration_order must name self, "
                            + ("bus_names, " if model.bus_names else "")
                            + "and every member window exactly once")
    if (name != "intersect" or order is not None or errors != "stop") and not model.members:
        raise RuleError(f"{where}: placement and registration choices belong to maps with members")
    return Rules(PLACEMENTS[name], order, errors)


def default_rules():
    return Rules(PLACEMENTS["intersect"], None, "stop")


def place(rules, parent, offset, size):
    """(base, start, size) of a member at offset with span size inside parent (base, start, size)."""
    return rules.placement.place(parent, offset, size)


def place_call(rules, window_expr, offset, size):
    fn = "arm::placeSubMap" if rules.placement.body is None else "placeMember"
    return f"{fn}({window_expr}, 0x{offset:08X}u, 0x{size:08X}u)"


def placement_header(rules):
    return rules.placement.header


def placement_function(rules):
    p = rules.placement
    if p.body is None:
        return []
    lines = ["    // " + line for line in p.comment.split("\n")]
    lines.append("    static constexpr arm::tWindow placeMember(const arm::tWindow& parent, u32 memberOffset, u32 memberSize) {")
    lines += ["        " + line for line in p.body]
    lines.append("    }")
    lines.append("")
    return lines


def steps(rules, model):
    """Registration steps in order: "self", "bus_names" or a member object."""
    if rules.order is None:
        return ["self", "bus_names"] + list(model.members)
    by_window = {mem.window: mem for mem in model.members}
    return [by_window.get(tok, tok) for tok in rules.order]
