"""Per-map placement rules, registration order and error handling of maps with members."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import composite_rules  # noqa: E402
import regmapgen  # noqa: E402

LEAF = 'schema = "regmap/1"\n[map]\nname = "Leaf"\nnamespace = "nLeaf"\nkey = "offset"\nregs = [{ off = 0, name = "R" }]\n'


def rules(name):
    return composite_rules.Rules(composite_rules.PLACEMENTS[name], None, "stop")


class Placement(unittest.TestCase):
    def test_tables(self):
        # (rule, parent (base, start, size), member offset, member span, expected (base, start, size))
        cases = [
            ("intersect", (0x1000, 0, 0x1000), 0x80, 0x80, (0x1080, 0, 0x80)),
            ("intersect", (0x1000, 0x90, 0x40), 0x80, 0x80, (0x1000, 0x10, 0x40)),
            ("intersect", (0x1000, 0x90, 0x40), 0x00, 0x80, (0xF70, 0, 0)),
            # start side not clipped: a member below the start keeps its span at a base below B
            ("unclipped", (0x1000, 0x90, 0x40), 0x00, 0x80, (0xF70, 0, 0x80)),
            ("unclipped", (0x1000, 0x90, 0x40), 0x80, 0x80, (0xFF0, 0, 0x50)),
            ("unclipped", (0x1000, 0x90, 0x40), 0xE0, 0x20, (0x1050, 0, 0)),
            ("unclipped", (0x0, 0x100, 0xF00), 0x80, 0x80, (0xFFFFFF80, 0, 0)),
            ("unclipped", (0x200, 0x100, 0xF00), 0x80, 0x80, (0x180, 0, 0x80)),
            ("unclipped", (0x1000, 0, 0x200), 0x2F0, 0x10, (0x12F0, 0, 0)),
            # modulo 2^32: a base near the top wraps round to low addresses
            ("unclipped", (0xFFFFFF00, 0, 0x1000), 0x700, 0x100, (0x600, 0, 0x100)),
            ("unclipped", (0xFFFFFFC0, 0x80, 0x1000), 0x80, 0x80, (0xFFFFFFC0, 0, 0)),
            ("offset", (0x800, 0, 0x400), 0x300, 0x100, (0xB00, 0, 0x100)),
            ("offset", (0x800, 0, 0x3E4), 0x300, 0x100, (0xB00, 0, 0xE4)),
            ("offset", (0x800, 0, 0x280), 0x300, 0x100, (0xB00, 0, 0)),
            ("offset", (0xFFFFFF00, 0, 0x400), 0x300, 0x100, (0x200, 0, 0x100)),
            ("fixed", (0xC00, 0, 0xFFFFFFFF), 0x40, 0x20, (0xC40, 0, 0x20)),
            ("fixed", (0xFFFFFFF0, 0, 0), 0x80, 0x40, (0x70, 0, 0x40)),
        ]
        for name, parent, off, size, expected in cases:
            with self.subTest(rule=name, parent=parent, off=off):
                self.assertEqual(composite_rules.place(rules(name), parent, off, size), expected)


class Descriptions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        with open(os.path.join(self.root, "leaf.toml"), "w") as f:
            f.write(LEAF)

    def tearDown(self):
        self.dir.cleanup()

    def model(self, extra):
        text = textwrap.dedent('''\
            schema = "regmap/1"
            [composite]
            name = "Box"
            namespace = "nBox"
            bus_names = [{ field = "LinkName", suffix = "Link" }]
            members = [
              { window = "AWin", map = "leaf", off = 0x100, size = 0x10 },
              { window = "BWin", map = "leaf", off = 0x0, size = 0x10 },
            ]
            ''') + extra
        path = os.path.join(self.root, "box.toml")
        with open(path, "w") as f:
            f.write(text)
        loader = regmapgen.Loader(self.root, "gen")
        return loader.model(path, None)

    def test_refusals(self):
        cases = [
            ('placement = "sideways"\n', "placement must be one of"),
            ('registration_errors = "ignore"\n', "registration_errors must be stop or rollback"),
            ('registration_order = ["self", "AWin", "BWin"]\n', "registration_order must name"),
            ('registration_order = ["self", "bus_names", "AWin", "AWin"]\n', "registration_order must name"),
        ]
        for extra, reason in cases:
            with self.subTest(extra=extra):
                with self.assertRaises(regmapgen.GenError) as ctx:
                    self.model(extra)
                self.assertIn(reason, str(ctx.exception))

    def test_default_uses_the_shared_intersection(self):
        text = regmapgen.Emitter(self.model("")).emit_header()
        self.assertIn("arm::placeSubMap(window, 0x00000100u, 0x00000010u)", text)
        self.assertNotIn("placeMember", text)

    def test_chosen_rule_order_and_rollback(self):
        text = regmapgen.Emitter(self.model(
            'placement = "unclipped"\nregistration_order = ["self", "BWin", "bus_names", "AWin"]\n'
            'registration_errors = "rollback"\n')).emit_header()
        self.assertIn("static constexpr arm::tWindow placeMember(", text)
        self.assertIn("BWin(mapAccessor, placeMember(window, 0x00000000u, 0x00000010u))", text)
        # The registration steps are one table, walked in order by both add and remove.
        steps = text[text.index("kSteps[] = {"):text.index("};", text.index("kSteps[] = {"))]
        self.assertEqual([line.strip() for line in steps.splitlines()[1:]],
                         ["{arm::kStepSelf, 0},", "{arm::kStepMember, 1},  // BWin", "{arm::kStepBusNames, 0},",
                          "{arm::kStepMember, 0},  // AWin"])
        self.assertIn('kBusNames[] = {"Link"}', text)
        self.assertIn("&placeMember, 2, 4, 1, true}", text)  # the map's own rule; a failed step rolls back

    def test_choices_need_members(self):
        path = os.path.join(self.root, "lone.toml")
        with open(path, "w") as f:
            f.write(LEAF.replace('"Leaf"', '"Lone"') + 'placement = "fixed"\n')
        with self.assertRaises(regmapgen.GenError) as ctx:
            regmapgen.Loader(self.root, "gen").model(path, None)
        self.assertIn("belong to maps with members", str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
