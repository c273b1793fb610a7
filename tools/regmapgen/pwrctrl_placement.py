"""Member placement rules other than the intersection of windows, and per-include register overrides.

regmapgen.py asks placement_function(model) for the C++ function that places a member window, and
include_overrides(entry, regs, where) to apply an include entry's own additions to the set's registers.

  placement = "pwrctrl"      [composite]: the power-control FPGA's rule. Member base B - S + O (modulo
                             2^32), window start 0; size 0 when B + O < S, else 0 when S + Z <= O, else
                             min(S + Z - O, N). The start side is not clipped: a member that begins below the
                             window start but ends inside it keeps nothing of the window.
  self_clearing = { Reg = mask }   on an include entry: strobe bits of a set's register in this map alone
"""

PLACEMENTS = {
    "intersect": "arm::placeSubMap",
    "pwrctrl": "::nZR1Placement::placePwrCtrlSubMap",
}
HEADERS = {"pwrctrl": "core/regmaps/zr1/pwrctrl_placement.h"}


class PlacementError(Exception):
    pass


def placement_of(head, kind, where):
    rule = head.get("placement", "intersect")
    if rule not in PLACEMENTS:
        raise PlacementError(f"{where}: placement must be one of {', '.join(PLACEMENTS)}")
    if rule != "intersect" and kind != "composite":
        raise PlacementError(f"{where}: a placement rule belongs to a composite")
    return rule


def placement_function(m):
    return PLACEMENTS[getattr(m, "placement", "intersect")]


def placement_header(m):
    return HEADERS.get(getattr(m, "placement", "intersect"))


INCLUDE_KEYS = {"self_clearing"}


def include_overrides(entry, regs, where):
    masks = entry.get("self_clearing", {})
    names = {r["name"] for r in regs}
    for name in masks:
        if name not in names:
            raise PlacementError(f"{where}: self_clearing names {name}, which the set does not hold")
    out = []
    for r in regs:
        if r["name"] in masks:
            r = dict(r)
            if "fields" not in r:
                raise PlacementError(f"{where}: {r['name']}: self_clearing needs inline fields")
            r["self_clearing"] = int(masks[r["name"]]) | int(r.get("self_clearing", 0))
        out.append(r)
    return out
