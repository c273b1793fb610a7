"""Member placement rules and include overrides: what they generate and what they refuse."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import regmapgen  # noqa: E402

INNER = ('schema = "regmap/1"\n[map]\nname = "Inner"\nnamespace = "nInner"\nkey = "offset"\n'
         'regs = [{ off = 0, name = "R", fields = [{ bits = "3:0" }] }]\n')
ENGINE = ('schema = "regmap/1"\n[registers]\nname = "Engine"\n'
          'regs = [{ off = 0, name = "Go", access = "wo", fields = [{ bits = "2:0" }, { bits = "4" }] }]\n')
COMPOSITE = ('schema = "regmap/1"\n[composite]\nname = "C"\nnamespace = "nC"\n'
             'members = [{ window = "W", map = "inner", off = 0x40, size = 0x10 }]\n')
MAP = 'schema = "regmap/1"\n[map]\nname = "M"\nnamespace = "nM"\nkey = "offset"\n'


class Placement(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("inner", INNER)
        self.write("engine", ENGINE)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name + ".toml")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path

    def model(self, text):
        loader = regmapgen.Loader(self.root, "gen")
        return regmapgen.all_models(loader, [self.write("m", text)])[0]

    def test_rules_name_the_placing_function(self):
        default = regmapgen.Emitter(self.model(COMPOSITE)).emit_header()
        self.assertIn("arm::placeSubMap(window, 0x00000040u, 0x00000010u)", default)
        pwrctrl = regmapgen.Emitter(self.model(COMPOSITE + 'placement = "pwrctrl"\n')).emit_header()
        self.assertIn("placeMember(window, 0x00000040u, 0x00000010u)", pwrctrl)
        self.assertIn("return ::nZR1Placement::placePwrCtrlSubMap(parent, memberOffset, memberSize);", pwrctrl)
        self.assertIn('#include "core/regmaps/zr1/pwrctrl_placement.h"', pwrctrl)

    def test_include_override_adds_strobe_bits(self):
        m = self.model(MAP + 'regs = [{ include = "engine", off = 0x10, self_clearing = { Go = 0x10 } }]\n')
        self.assertEqual(m.registers[0].type.self_clearing, 0x10)
        self.assertEqual(m.registers[0].offset, 0x10)

    def test_refusals(self):
        cases = [
            ("unknown rule", COMPOSITE + 'placement = "diagonal"\n', "placement must be one of"),
            ("rule on a leaf", INNER.replace('key = "offset"', 'key = "offset"\nplacement = "pwrctrl"'),
             "belong to maps with members"),
            ("override of a register the set lacks",
             MAP + 'regs = [{ include = "engine", self_clearing = { Stop = 1 } }]\n', "which the set does not hold"),
        ]
        for label, text, reason in cases:
            with self.subTest(label):
                with self.assertRaises(regmapgen.GenError) as ctx:
                    self.model(text)
                self.assertIn(reason, str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
