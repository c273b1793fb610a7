"""A register set included with a map's own field names and reset values; composite extras."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import regmapgen  # noqa: E402

SET = textwrap.dedent('''\
    schema = "regmap/1"
    [registers]
    name = "Engine"
    regs = [
      { off = 0x0, name = "Setup", access = "wo", fields = [{ bits = "0-2", type = 1 }, { bits = "4", type = 0 }] },
      { off = 0x4, name = "Limit", fields = [{ bits = "0-7", type = 1 }] },
    ]
    ''')


class IncludeOverrides(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("engine", SET)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name + ".toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def model(self, include):
        path = self.write("m", 'schema = "regmap/1"\n[map]\nname = "M"\nnamespace = "nM"\n'
                               f"regs = [{{ include = \"engine\", off = 0x10, {include} }}]\n")
        return regmapgen.Loader(self.root, "gen").model(path, None)

    def test_names_and_resets_apply_to_this_map_only(self):
        m = self.model('names = { Setup = { 0 = "Operation", 4 = "Start" } }, resets = { Limit = 0x5A }')
        setup, limit = m.registers
        self.assertEqual([f.name for f, _ in setup.fields], ["Operation", "Start"])
        self.assertEqual(limit.reset, 0x5A)
        self.assertEqual(setup.offset, 0x10)
        plain = self.model('resets = {}')
        self.assertEqual([f.name for f, _ in plain.registers[0].fields], ["Bits0_2", "Bit4"])
        self.assertEqual(plain.registers[1].reset, 0)

    def test_refusals(self):
        for include, reason in [('names = { Missing = { 0 = "X" } }', "no register Missing"),
                                ('names = { Setup = { 3 = "X" } }', "no field starting at bit 3"),
                                ('resets = { Missing = 1 }', "no register Missing"),
                                ('width = 16', "an include takes only")]:
            with self.subTest(include=include):
                with self.assertRaises(regmapgen.GenError) as ctx:
                    self.model(include)
                self.assertIn(reason, str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
