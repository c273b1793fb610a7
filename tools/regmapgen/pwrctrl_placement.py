"""Per-include register overrides of a map that includes a shared register set.

  self_clearing = { Reg = mask }   on an include entry: strobe bits of a set's register in this map alone

(The power-control FPGA's member placement is one of composite_rules' rules: placement = "pwrctrl".)
"""

class PlacementError(Exception):
    pass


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
