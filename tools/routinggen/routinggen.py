#!/usr/bin/env python3
"""Writes the constant routing topography of the host FPGA (terminals, edges, register writes, groups,
incoming-edge index) as C++ tables from the range rules below, and checks the tables against every
count and position the rules state. Python 3 standard library only.

usage: routinggen.py OUT.cpp [--table]   (--table prints the telling rows instead of writing C++)
"""
import sys

BIT31 = 1 << 31
# Destination banks, highest ID first (the order edges are stored in), and each bank's first register.
BANKS = {
    "A": (list(range(76, 44, -1)), 512, 45),
    "B": (list(range(140, 108, -1)), 768, 109),
    "C": (list(range(218, 186, -1)), 1024, 187),
    "D": (list(range(250, 218, -1)), 1536, 219),
}


def register_of(t):
    for ids, base, first in BANKS.values():
        if t in ids:
            return base + (t - first)
    raise ValueError(t)


# Terminal rows: (first ID, last ID, domain, out rule, in rule, group rule, flags).
# out/in rules: None (count 0) or a function t -> (first, count); group rule: int or function t -> int.
TERMINAL_ROWS = [
    (1, 1, 0, lambda t: (0, 128), None, 0, 4),
    (2, 10, 0, lambda t: (6528 + 32 * (t - 2), 32), None, lambda t: t + 11, 1),
    (11, 11, 0, lambda t: (6432, 96), None, 7, 1),
    (12, 12, 0, None, None, 10, 1),
    (13, 21, 1, lambda t: (6528 + 32 * (t - 13), 32), None, lambda t: t, 1),
    (22, 44, 1, lambda t: (128 + 32 * (t - 22), 32), None, 0, 4),
    (45, 53, 1, lambda t: (6528 + 32 * (t - 45), 32), lambda t: (49 * (t - 45), 49), lambda t: t - 32, 1),
    (54, 76, 1, None, lambda t: (49 * (t - 45), 49), 0, 4),
    (77, 108, 1, lambda t: (864 + 32 * (t - 77), 32), None, 0, 4),
    (109, 140, 1, None, lambda t: (1568 + 49 * (t - 109), 49), 0, 4),
    (141, 147, 1, lambda t: (5856 + 96 * (t - 141), 96), None, lambda t: t - 140, 1),
    (148, 186, 1, lambda t: (1888 + 96 * (t - 148), 96), None, 0, 4),
    (187, 188, 1, lambda t: (5856 + 96 * (t - 187), 96), lambda t: (3136 + 82 * (t - 187), 82), lambda t: t - 186, 1),
    (189, 191, 1, None, lambda t: (3136 + 82 * (t - 187), 82), lambda t: t - 181, 1),
    (192, 192, 1, None, lambda t: (3546, 82), 0, 4),
    (193, 194, 1, None, lambda t: (3136 + 82 * (t - 187), 82), lambda t: t - 182, 1),
    (195, 218, 1, None, lambda t: (3136 + 82 * (t - 187), 82), 0, 4),
    (219, 250, 1, lambda t: (5632 + (t - 219), 1), lambda t: (5760 + 33 * (t - 219), 33), 0, 0),
    (251, 252, 1, lambda t: (5664 + 96 * (t - 251), 96), None, 0, 7),
    (253, 253, 2, lambda t: (5856, 96), None, 1, 1),
    (254, 254, 2, lambda t: (6048, 96), None, 3, 1),
    (255, 255, 2, None, None, 11, 1),
    (256, 256, 2, None, None, 0, 1),
    (257, 257, 2, None, None, 8, 1),
    (258, 258, 2, lambda t: (6240, 96), None, 5, 1),
    (259, 259, 3, lambda t: (5952, 96), None, 2, 1),
    (260, 260, 3, lambda t: (6144, 96), None, 4, 1),
    (261, 261, 3, None, None, 12, 1),
    (262, 262, 3, None, None, 0, 1),
    (263, 263, 3, None, None, 9, 1),
    (264, 264, 3, lambda t: (6336, 96), None, 6, 1),
]

# Groups by terminal ID: group -> (canonical IDs, alias IDs).
GROUPS = {1: ([187], [141, 253]), 2: ([188], [142, 259]), 3: ([], [143, 254]), 4: ([], [144, 260]),
          5: ([], [145, 258]), 6: ([], [146, 264]), 7: ([], [11, 147]), 8: ([189], [257]),
          9: ([190], [263]), 10: ([191], [12]), 11: ([193], [255]), 12: ([194], [261])}
for j in range(9):
    GROUPS[13 + j] = ([45 + j], [2 + j, 13 + j])


def cba(cost_c=164, cost_ab=98):
    """Destinations of a C, B, A block with their costs and whether bit 31 joins the code."""
    return [(t, cost_c, False) for t in BANKS["C"][0]] + \
           [(t, cost_ab, True) for b in "BA" for t in BANKS[b][0]]


def build_edges():
    """Edge blocks in storage order: (first index, source IDs, [(destination, cost, value, default)])."""
    blocks = []
    dests = [t for b in "DCBA" for t in BANKS[b][0]]
    blocks.append((0, [1], [(t, 0, 0, True) for t in dests]))
    for s in range(22, 45):
        blocks.append((None, [s], [(t, 68, ((s - 13) << 8) | 2, False) for t in BANKS["D"][0]]))
    for s in range(77, 109):
        blocks.append((None, [s], [(t, 164, ((s - 77) << 8) | 3, False) for t in BANKS["C"][0]]))
    for s in range(148, 187):
        code = ((s - 141) << 8) | 4
        blocks.append((None, [s], [(t, c, code | (BIT31 if hi else 0), False) for t, c, hi in cba()]))
    for s in range(219, 251):
        blocks.append((None, [s], [(s - 32, 164, 2, False)]))
    for s, code in ((251, 0), (252, 1)):
        blocks.append((None, [s], [(t, c, code | (BIT31 if hi else 0), False) for t, c, hi in cba()]))
    shared = [[141, 187, 253], [142, 188, 259], [143, 254], [144, 260], [145, 258], [146, 264], [11, 147]]
    for j, sources in enumerate(shared):
        code = (j << 8) | 4
        blocks.append((5856 + 96 * j, sources, [(t, c, code | (BIT31 if hi else 0), False) for t, c, hi in cba()]))
    for j in range(9):
        blocks.append((6528 + 32 * j, [2 + j, 13 + j, 45 + j], [(t, 68, (j << 8) | 2, False) for t in BANKS["D"][0]]))
    edges, out = [], {}
    for first, sources, block in blocks:
        if first is not None and first != len(edges):
            raise SystemExit(f"edge block of {sources} starts at {len(edges)}, the rule says {first}")
        for s in sources:
            out[s] = (len(edges), len(block))
        for dest, cost, value, default in block:
            edges.append({"src": sources[0], "to": dest, "cost": cost, "value": value, "default": default,
                          "reg": register_of(dest)})
    return edges, out


def build():
    edges, out_blocks = build_edges()
    terms = {}
    for first, last, domain, out_rule, in_rule, group_rule, flags in TERMINAL_ROWS:
        for t in range(first, last + 1):
            if t in terms:
                raise SystemExit(f"terminal {t} covered twice")
            group = group_rule(t) if callable(group_rule) else group_rule
            terms[t] = {"domain": domain, "out": out_rule(t) if out_rule else (0, 0),
                        "in": in_rule(t) if in_rule else (0, 0), "group": group, "flags": flags}
    if sorted(terms) != list(range(1, 265)):
        raise SystemExit("terminal rows do not cover IDs 1 to 264")
    # Incoming index: per terminal in ID order, the entering edges in ascending order.
    incoming, pos = [], {}
    for t in range(1, 265):
        into = [i for i, e in enumerate(edges) if e["to"] == t]
        pos[t] = (len(incoming) if into else 0, len(into))
        incoming.extend(into)
    for t, rec in terms.items():
        if rec["out"][1] and rec["out"] != out_blocks.get(t):
            raise SystemExit(f"terminal {t}: out {rec['out']} but the edge rules give {out_blocks.get(t)}")
        if not rec["out"][1] and t in out_blocks:
            raise SystemExit(f"terminal {t}: edges leave it but its row has none")
        if rec["in"][1] != pos[t][1] or (rec["in"][1] and rec["in"][0] != pos[t][0]):
            raise SystemExit(f"terminal {t}: in {rec['in']} but the edges give {pos[t]}")
    for g, (canon, alias) in GROUPS.items():
        for t in canon + alias:
            if terms[t]["group"] != g:
                raise SystemExit(f"terminal {t} is listed in group {g} but its row says {terms[t]['group']}")
        for t in canon:
            if not terms[t]["in"][1]:
                raise SystemExit(f"canonical member {t} of group {g} has no incoming edge")
        for t in alias:
            if terms[t]["in"][1]:
                raise SystemExit(f"alias {t} of group {g} has incoming edges")
    for t, rec in terms.items():
        if rec["group"] and t not in GROUPS[rec["group"]][0] + GROUPS[rec["group"]][1]:
            raise SystemExit(f"terminal {t} names group {rec['group']} but is not a member")
    assert len(terms) == 264 and len(edges) == 6816 and len(GROUPS) == 21 and len(incoming) == 6816
    return terms, edges, incoming


def telling_rows(terms, edges):
    rows = ["| edge | from ID | to ID | cost | domain | register | value | default |", "|---|---|---|---|---|---|---|---|"]
    for i in (0, 127, 128, 863, 864, 1888, 1920, 5631, 5632, 5664, 5856, 6528, 6815):
        e = edges[i]
        rows.append(f"| {i} | {e['src']} | {e['to']} | {e['cost']} | {terms[e['to']]['domain']} | {e['reg']} | "
                    f"0x{e['value']:X} | {int(e['default'])} |")
    return "\n".join(rows)


def emit(terms, edges, incoming):
    w = []
    w.append("// Generated by tools/routinggen/routinggen.py from the topography's range rules. Do not edit.")
    w.append('#include "core/routing/topography_tb3.h"\n')
    w.append("namespace topTB3ReferenceFpga {\n")
    w.append("namespace {\n")
    w.append("constexpr u8 kAuxiliary[32] = {};\n")
    w.append("constexpr qoark::TerminalDescriptor kTerminals[kTerminalCount] = {")
    for t in range(1, 265):
        r = terms[t]
        w.append(f"    {{{t}, {r['domain']}, {r['out'][0]}, {r['out'][1]}, {r['in'][0]}, {r['in'][1]}, {r['group']}, {r['flags']}}},")
    w.append("};\n")
    w.append("constexpr qoark::EdgeDescriptor kEdges[kEdgeCount] = {")
    for i, e in enumerate(edges):
        w.append(f"    {{{e['cost']}, {e['to'] - 1}, kAuxiliary, 0, {i}, 1, 0, {int(e['default'])}, {{0, 0}}}},")
    w.append("};\n")
    w.append("constexpr qoark::RoutingRegisterWrite kWrites[kEdgeCount] = {")
    for e in edges:
        w.append(f"    {{{e['reg']}, 0x{e['value']:X}u}},")
    w.append("};\n")
    w.append("constexpr u32 kIncoming[kEdgeCount] = {")
    for i in range(0, len(incoming), 16):
        w.append("    " + ", ".join(str(x) for x in incoming[i:i + 16]) + ",")
    w.append("};\n")
    for g, (canon, alias) in GROUPS.items():
        if canon:
            w.append(f"constexpr u32 kGroup{g}Canonical[] = {{{', '.join(str(t - 1) for t in canon)}}};")
        w.append(f"constexpr u32 kGroup{g}Aliases[] = {{{', '.join(str(t - 1) for t in alias)}}};")
    w.append("\nconstexpr qoark::TerminalGroup kGroups[kGroupCount] = {")
    for g, (canon, alias) in GROUPS.items():
        c = f"kGroup{g}Canonical" if canon else "nullptr"
        w.append(f"    {{{c}, kGroup{g}Aliases, {len(canon)}, {len(alias)}}},")
    w.append("};\n")
    w.append("}  // namespace\n")
    w.append("const qoark::TopographyInfo kTopography = {\"topTB3ReferenceFpga\", kTerminals, kEdges, kGroups, kWrites,")
    w.append("                                           kAuxiliary, kIncoming, kTerminalCount, kEdgeCount, kGroupCount, 1};\n")
    w.append("}  // namespace topTB3ReferenceFpga")
    return "\n".join(w) + "\n"


def main(argv):
    terms, edges, incoming = build()
    if "--table" in argv:
        print(telling_rows(terms, edges))
        return 0
    text = emit(terms, edges, incoming)
    try:
        with open(argv[1]) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(argv[1], "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
