"""The instruction-framework flavour: kinds, strobes, numeric one-bit fields and the flush rule."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import regmapgen  # noqa: E402

HEAD = 'schema = "regmap/1"\n[map]\nname = "B"\nnamespace = "nB"\nflavour = "ifw"\n'


class InstructionFrameworkFlavour(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def model(self, text, name="b"):
        path = os.path.join(self.root, name + ".toml")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return regmapgen.all_models(regmapgen.Loader(self.root, "gen"), [path])

    def refused(self, text, reason):
        with self.assertRaises(regmapgen.GenError) as ctx:
            self.model(text)
        self.assertIn(reason, str(ctx.exception))

    def test_kinds_give_layouts_records_and_ids(self):
        (m,) = self.model(HEAD + textwrap.dedent("""\
            regs = [
              { off = 0, name = "Both", kind = "read-write", fields = [{ bits = "7:0" }, { bits = "8" }] },
              { off = 1, name = "Cmd", kind = "write-only", strobe = 0x6, fields = [{ bits = "1" }, { bits = "2" }] },
              { off = 2, name = "Stat", kind = "status", width = 32, fields = [{ bits = "31:0" }] },
              { off = 3, name = "Peek", kind = "direct-read", fields = [{ bits = "0" }] },
              { off = 4, name = "Poke", kind = "direct-write", readable = true, fields = [{ bits = "31:0" }] },
              { off = 5, name = "Kick", kind = "direct-write", fields = [{ bits = "0" }] },
            ]
            """))
        regs = {r.name: r for r in m.registers}
        got = {n: (r.access, r.cached, r.width, [v for v, _ in r.views], [fid for _, fid in r.fields])
               for n, r in regs.items()}
        self.assertEqual(got, {
            "Both": ("rw", True, 64, [0x80000000], [0x00000000, 0x04000000]),
            "Cmd": ("wo", True, 64, [0x80000001], [0x20000001, 0x10000001]),
            "Stat": ("ro", True, 32, [0xC0000002], [0x40000002]),
            "Peek": ("ro", False, 64, [0xC0000003], [0x40000003]),
            "Poke": ("rw", False, 64, [0x80000004], [0x00000004]),
            "Kick": ("wo", False, 64, [0x80000005], [0x00000005]),
        })
        self.assertEqual(regs["Cmd"].type.self_clearing, 0x6)
        self.assertEqual(m.accessor, "qoifw::InstructionTargetMXRM")

        # flush: cached write layout written, direct write accepted, status and direct read refused
        flush = regmapgen.ids_accepting(m, "flush")
        refresh = regmapgen.ids_accepting(m, "refresh")
        for vid in (0x80000000, 0x80000001, 0x80000004, 0x80000005):
            self.assertIn(vid, flush)
        for vid in (0xC0000002, 0xC0000003):
            self.assertNotIn(vid, flush)
        self.assertIn(0xC0000002, refresh)
        for vid in (0xC0000003, 0x80000004, 0x80000001):
            self.assertNotIn(vid, refresh)

    def test_strobes_shared_by_a_type_and_numeric_bits(self):
        (m,) = self.model(HEAD + textwrap.dedent("""\
            regs = [
              { off = 0, name = "A", kind = "write-only", type = "tPulseRegType", strobe = 1 },
              { off = 1, name = "B", kind = "write-only", type = "tPulseRegType", strobe = 1 },
              { off = 2, name = "T", kind = "read-write", fields = [{ bits = "0" }, { bits = "1", numeric = true }] },
            ]
            [type.tPulseRegType]
            fields = [{ bits = "0" }]
            """))
        a, b, t = m.registers
        self.assertIs(a.type, b.type)
        self.assertEqual(a.type.self_clearing, 1)
        self.assertEqual([f.kind for f, _ in t.fields], ["bool", "lsb"])

    def test_refusals(self):
        cases = [
            ("no kind", 'regs = [{ off = 0, name = "R" }]', "kind must be one of"),
            ("access beside a kind", 'regs = [{ off = 0, name = "R", kind = "status", access = "ro" }]',
             "follows from the kind"),
            ("strobe on a status register", 'regs = [{ off = 0, name = "R", kind = "status", strobe = 1 }]',
             "strobes belong to cached write-layout"),
            ("strobe on a direct write", 'regs = [{ off = 0, name = "R", kind = "direct-write", strobe = 1 }]',
             "strobes belong to cached write-layout"),
            ("readable on a cached register", 'regs = [{ off = 0, name = "R", kind = "write-only", readable = true }]',
             "only a direct-write register"),
            ("a byte-wide register", 'regs = [{ off = 0, name = "R", kind = "status", width = 8 }]', "32 or 64 bits"),
            ("numeric bit 0",
             'regs = [{ off = 0, name = "R", kind = "read-write", fields = [{ bits = "0", numeric = true }] }]',
             "at bit 0 is boolean"),
            ("pulse fields instead of strobes",
             'regs = [{ off = 0, name = "R", kind = "write-only", fields = [{ bits = "0", pulse = true }] }]',
             "not part of this flavour"),
            ("keyed by name", 'key = "name"\nregs = [{ off = 0, name = "R", kind = "status" }]', "key = 'number'"),
            ("types shared with other strobes",
             'regs = [{ off = 0, name = "A", kind = "write-only", type = "tX", strobe = 1 }, '
             '{ off = 1, name = "B", kind = "write-only", type = "tX", strobe = 2 }]\n[type.tX]\nfields = []',
             "not its strobes"),
        ]
        for what, body, reason in cases:
            with self.subTest(what):
                self.refused(HEAD + body + "\n", reason)

    def test_a_container_takes_only_flavoured_members(self):
        with open(os.path.join(self.root, "plain.toml"), "w") as f:
            f.write('schema = "regmap/1"\n[map]\nname = "P"\nnamespace = "nP"\nkey = "number"\nwidth = 64\n'
                    'accessor = "qoifw::InstructionTargetMXRM"\n'
                    'accessor_header = "core/regaccess/ifw/instruction_target_mxrm.h"\n'
                    'regs = [{ off = 0, name = "R" }]\n')
        self.refused(HEAD + 'regs = [{ off = 0, name = "R", kind = "status" }]\n'
                     'members = [{ window = "W", map = "plain", off = 0x10, size = 16 }]\n',
                     "not an instruction-framework map")


if __name__ == "__main__":
    unittest.main()
