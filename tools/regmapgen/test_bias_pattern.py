"""The bias-FPGA map family: presets, its own refusals, and what the presets leave to a description."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import regmapgen  # noqa: E402

LEAF = 'schema = "regmap/1"\n[map]\nname = "M"\nnamespace = "nM"\npattern = "zr1-bias-leaf"\n'
INNER = LEAF + 'regs = [{ off = 0, name = "R", id = 0x123456, access = "rw", fields = [{ bits = "3:0" }] }]\n'
COMPOSITE = ('schema = "regmap/1"\n[composite]\nname = "C"\nnamespace = "nC"\npattern = "zr1-bias-composite"\n'
             'members = [{ window = "W", map = "inner", off = 0, size = 0x10 }]\n')


class BiasPattern(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("inner", INNER)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name + ".toml")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path

    def model(self, text, name="m"):
        loader = regmapgen.Loader(self.root, "gen")
        return regmapgen.all_models(loader, [self.write(name, text)])[0]

    def test_leaf_preset_takes_ids_as_data_and_the_write_view_for_read_only_registers(self):
        m = self.model(LEAF + 'regs = [{ off = 0, name = "Status", id = 0x46148B, access = "ro",'
                              ' fields = [{ bits = "31:16", layout = "read" }] }]\n')
        self.assertEqual(m.key, "explicit")
        self.assertEqual([v for v, _ in m.registers[0].views], [0x8046148B])
        # A key the description gives itself wins over the preset.
        m = self.model(LEAF.replace('pattern', 'readonly_view = "read"\npattern') +
                       'regs = [{ off = 0, name = "Status", id = 0x46148B, access = "ro", fields = [{ bits = "0", layout = "read" }] }]\n')
        self.assertEqual([v for v, _ in m.registers[0].views], [0xC046148B])

    def test_composite_preset_and_settings(self):
        m = self.model(COMPOSITE + 'constructor = "function"\ninstances = ["", "_2nd"]\n')
        self.assertEqual(m.span, 0x200)
        self.assertEqual(m.constructor, "function")
        self.assertEqual(m.instances, ["", "_2nd"])
        header = regmapgen.Emitter(m).emit_header()
        self.assertIn('kInstanceSuffixes[kInstanceCount] = {"", "_2nd"}', header)
        self.assertIn("[[gnu::noinline]] tCT<TAccessor>::tCT(", header)

    def test_refusals(self):
        cases = [
            ("unknown pattern", LEAF.replace("zr1-bias-leaf", "other") + "regs = []\n", "unknown pattern"),
            ("leaf pattern on a composite", COMPOSITE.replace("zr1-bias-composite", "zr1-bias-leaf"),
             "is for a map, not a composite"),
            ("constructor kind", COMPOSITE + 'constructor = "heap"\n', "constructor must be"),
            ("instances on a leaf", INNER + 'instances = ["_2nd"]\n', "belong to composites"),
            ("instance suffix twice", COMPOSITE + 'instances = ["", ""]\n', "given twice"),
            ("instance suffix not a name part", COMPOSITE + 'instances = ["-x"]\n', "not a name part"),
            ("write-only field of a two-layout register that is no pulse",
             LEAF + 'regs = [{ off = 0, name = "Ctrl", id = 0x1, access = "rw", fields = ['
                    '{ bits = "0", layout = "write" }, { bits = "31", layout = "read" }] }]\n',
             "must be a pulse"),
        ]
        for label, text, reason in cases:
            with self.subTest(label):
                with self.assertRaises(regmapgen.GenError) as ctx:
                    self.model(text)
                self.assertIn(reason, str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
