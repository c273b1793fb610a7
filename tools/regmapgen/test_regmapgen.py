"""Validation of the register-map generator: each malformed description is refused with a reason."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import regmapgen  # noqa: E402

HEAD = 'schema = "regmap/1"\n[map]\nname = "M"\nnamespace = "nM"\n'


class GeneratorValidation(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name + ".toml")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path

    def models(self, *paths):
        loader = regmapgen.Loader(self.root, "gen")
        return regmapgen.all_models(loader, list(paths))

    def refused(self, text, reason, name="m"):
        path = self.write(name, text)
        with self.assertRaises(regmapgen.GenError) as ctx:
            self.models(path)
        self.assertIn(reason, str(ctx.exception))

    def test_refusals(self):
        cases = [
            ("register name not an identifier",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "2bad" }]\n', "not a C++ identifier"),
            ("fields overlap in one layout",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", fields = [{ bits = "3:0" }, { bits = "4:2" }] }]\n',
             "overlaps"),
            ("field type does not match the width",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", fields = [{ bits = "8:0", type = 1 }] }]\n',
             "does not match its width"),
            ("field outside the register",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", width = 8, fields = [{ bits = "8" }] }]\n',
             "outside the 8-bit register"),
            ("id that is not the CRC of the name",
             HEAD + 'regs = [{ off = 0, name = "Switches", id = 0x3CA066 }]\n', "is not CRC-32('Switches')"),
            ("field id given differs from the derived one",
             HEAD + 'regs = [{ off = 0, name = "Switches", fields = [{ bits = "10:8", id = 0x083CA065 }] }]\n',
             "0x043CA065 derived"),
            ("two registers at one offset that are not write-only plus read-only",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "A", access = "rw" }, { off = 0, name = "B", access = "ro" }]\n',
             "share offset"),
            ("a self-clearing field that cannot be written",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", access = "ro", fields = [{ bits = "0", pulse = true }] }]\n',
             "must be writable"),
            ("bit-0-only on a wide field",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", fields = [{ bits = "1:0", lsb_only = true }] }]\n',
             "lsb_only is for one-bit fields"),
            ("a name the generated class uses",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "accessor" }]\n', "uses itself"),
            ("register not aligned to its width",
             HEAD + 'key = "offset"\nregs = [{ off = 2, name = "R" }]\n', "not aligned"),
            ("a width the accessors lack",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", width = 24 }]\n', "not 8, 16, 32 or 64"),
            ("a read-only register with write fields",
             HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", access = "ro", fields = [{ bits = "0", layout = "write" }] }]\n',
             "no write layout"),
            ("a shadowless map with self-clearing bits",
             HEAD + 'key = "offset"\nshadow = false\nregs = [{ off = 0, name = "R", fields = [{ bits = "0", pulse = true }] }]\n',
             "no self-clearing"),
            ("two identifiers alike",
             HEAD + 'key = "explicit"\nregs = [{ off = 0, name = "A", id = 5 }, { off = 4, name = "B", id = 5 }]\n',
             "also names"),
        ]
        for what, text, reason in cases:
            with self.subTest(what):
                self.refused(text, reason)

    def test_windows_of_members(self):
        self.write("leaf", HEAD + 'key = "offset"\nregs = [{ off = 0x10, name = "R" }]\n')
        cases = [
            ("map larger than its window", '{ window = "W", map = "leaf", off = 0, size = 0x10 }', "does not fit"),
            ("windows overlap",
             '{ window = "A", map = "leaf", off = 0, size = 0x20 }, { window = "B", map = "leaf", off = 0x10, size = 0x20 }',
             "overlap"),
            ("window past the span", '{ window = "W", map = "leaf", off = 0x100, size = 0x20 }', "past the span"),
            ("unknown member map", '{ window = "W", map = "nothing", off = 0, size = 0x20 }', "not found"),
        ]
        for what, members, reason in cases:
            with self.subTest(what):
                self.refused('schema = "regmap/1"\n[composite]\nname = "C"\nnamespace = "nC"\nspan = 0x100\n'
                             f"members = [{members}]\n", reason, name="c")

    def test_explicit_ids_and_derived_identifiers(self):
        path = self.write("m", HEAD + textwrap.dedent("""\
            readonly_view = "write"
            regs = [
              { off = 0, name = "Switches", access = "rw", reset = 0x11040401, fields = [{ bits = "10:8" }, { bits = "4" }] },
              { off = 4, name = "Stamp", id = 0xA2EC8B, explicit = true, access = "ro", fields = [{ name = "Id", bits = "31:16" }] },
              { off = 8, name = "Pair", access = "rw", fields = [{ bits = "0", layout = "write", pulse = true }, { bits = "1", layout = "read" }] },
            ]
            """))
        (m,) = self.models(path)
        switches, stamp, pair = m.registers
        self.assertEqual(switches.views, [(0x803CA065, "W")])
        self.assertEqual([fid for _, fid in switches.fields], [0x083CA065, 0x043CA065])
        self.assertEqual(stamp.views, [(0x80A2EC8B, "R")])  # read-only view at 0x80 in this map
        self.assertEqual([fid for _, fid in stamp.fields], [0x42A2EC8B])
        self.assertEqual([v for v, _ in pair.views], [0x80000000 | pair.key, 0xC0000000 | pair.key])
        self.assertEqual(pair.type.self_clearing, 1)
        header = regmapgen.Emitter(m).emit_header()
        self.assertIn("{0x043CA065u, 0, 1, 0, 0, 15},  // Switches.Bits8_10", header)
        self.assertIn("class tSwitches : public arm::tTypedRecord<tMT, u32, 32, true, true, 0x0ull>", header)
        # the table's identifiers are sorted for the engine's binary search
        rows = regmapgen.table_rows(m)[2]
        self.assertEqual([r[0] for r in rows], sorted(r[0] for r in rows))
        self.assertEqual(regmapgen.ids_accepting(m, "format"), {0x803CA065, 0x80A2EC8B, 0x8068B157, 0xC068B157})
        self.assertNotIn(0x80A2EC8B, regmapgen.ids_accepting(m, "write"))  # the read-only register

    def test_identifier_options(self):
        path = self.write("p", HEAD + textwrap.dedent("""\
            key = "offset"
            field_position = "plain27"
            flush_ids = "register"
            regs = [{ off = 0x20, name = "R", access = "ro", fields = [{ bits = "3" }, { bits = "1" }] }]
            """))
        (m,) = self.models(path)
        self.assertEqual([fid for _, fid in m.registers[0].fields], [0x48000020, 0x58000020])
        self.assertIn(0x58000020, regmapgen.ids_accepting(m, "refresh"))  # the register's field ids as well
        self.refused(HEAD + 'key = "offset"\nfield_position = "plain27"\nregs = [{ off = 0, name = "R", fields = [{ bits = "8" }] }]\n',
                     "bits 0-7 only", name="q")

    def test_revisions_filter_fields_and_resets(self):
        path = self.write("r", textwrap.dedent("""\
            schema = "regmap/1"
            [map]
            name = "R"
            key = "offset"
            revisions = { A = { namespace = "nA" }, B = { namespace = "nB" } }
            regs = [{ off = 0, name = "X", reset = { A = 0x3F3F, B = 0x3F }, type = "tX" }]
            [type.tX]
            fields = [{ bits = "5:0" }, { bits = "13:8", rev = ["A"] }]
            """))
        a, b = sorted(self.models(path), key=lambda m: m.rev)
        self.assertEqual((a.namespace, a.registers[0].reset, len(a.registers[0].fields)), ("nA", 0x3F3F, 2))
        self.assertEqual((b.namespace, b.registers[0].reset, len(b.registers[0].fields)), ("nB", 0x3F, 1))
        self.assertNotEqual(a.include, b.include)

    def test_composite_slots_bus_names_and_scoped_enumerations(self):
        self.write("leaf", HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R", fields = [{ bits = "1:0", enum = "nA::nB::tKind" }] }]\n'
                   '[enum."nA::nB::tKind"]\nunderlying = "u8"\nvalues = { kKindZero = 0 }\n')
        path = self.write("c", 'schema = "regmap/1"\n[composite]\nname = "C"\nnamespace = "nC"\n'
                          'slots = ["FirstSlot"]\nbus_names = [{ field = "BusName", suffix = "SomeBus" }]\n'
                          'members = [{ window = "W", map = "leaf", off = 0, size = 0x10 }]\n')
        composite = self.models(path)[0]
        self.assertEqual(composite.slots, ["FirstSlot"])
        self.assertEqual(composite.bus_names, [("BusName", "SomeBus")])
        header = regmapgen.Emitter(composite).emit_header()
        self.assertIn("arm::tMapInterface* FirstSlot = nullptr;", header)
        self.assertIn('kBusNames[] = {"SomeBus"}', header)
        self.assertIn("case 0: return &BusName;", header)
        leaf = composite.members[0].target
        leaf_header = regmapgen.Emitter(leaf).emit_header()
        self.assertIn("namespace nA::nB {", leaf_header)
        self.assertIn("enum tKind : u8 {", leaf_header)
        self.assertIn("namespace nM::description_M {", regmapgen.emit_description(leaf))
        self.refused(HEAD + 'key = "offset"\nslots = ["S"]\nregs = [{ off = 0, name = "R" }]\n', "belong to composites")

    def test_counts_cross_check_the_transcription(self):
        body = HEAD + textwrap.dedent("""\
            counts = COUNTS
            regs = [
              { off = 0, name = "Pair", fields = [{ bits = "0", layout = "write", pulse = true }, { bits = "1", layout = "read" }, { bits = "2" }] },
              { off = 4, name = "Plain", access = "wo", fields = [{ bits = "7:0" }] },
            ]
            """)
        # Pair: two views and three fields; Plain: one view and one field
        (m,) = self.models(self.write("ok", body.replace("COUNTS", "{ registers = 2, fields = 4, identifiers = 7 }")))
        self.assertEqual(regmapgen.identifier_count(m), 7)
        self.refused(body.replace("COUNTS", "{ registers = 2, fields = 5 }"), "fields 4, the description states 5")
        self.refused(body.replace("COUNTS", "{ identifiers = 6 }"), "identifiers 7")
        self.refused(body.replace("COUNTS", "{ words = 2 }"), "unknown total 'words'")

    def test_catalog_lists_every_map_with_its_tables(self):
        self.write("leaf", HEAD + 'key = "offset"\nregs = [{ off = 0, name = "R" }]\n')
        path = self.write("c", 'schema = "regmap/1"\n[composite]\nname = "C"\nnamespace = "nC"\n'
                          'members = [{ window = "W", map = "leaf", off = 0, size = 0x10 }]\n')
        models = self.models(path, os.path.join(self.root, "leaf.toml"))
        text = regmapgen.emit_catalog(models)
        self.assertIn('#include "gen/leaf_desc.h"', text)
        self.assertIn('{"C", "nC", ::nC::description_C::kRegisters', text)
        self.assertIn('{"M", "nM", ::nM::description_M::kRegisters, ::nM::description_M::kRegisterDescCount', text)
        self.assertIn('::nM::description_M::kComposite, "C_W_M\\tW_M", ::nM::description_M::kTable}', text)  # where the container places it
        self.assertIn('::nC::description_C::kComposite, "", ::nC::description_C::kTable}', text)
        self.assertIn("inline constexpr u32 kMapCount = 2;", text)

    def test_register_sets_are_included_at_an_offset(self):
        self.write("engine", textwrap.dedent("""\
            schema = "regmap/1"
            [registers]
            name = "Engine"
            regs = [
              { off = 0x0, name = "OpSetup", access = "wo", type = "tOpSetup" },
              { off = 0x0, name = "OpStatus", access = "ro", fields = [{ bits = "4" }] },
              { off = 0x4, name = "Address", fields = [{ bits = "31:0" }] },
            ]
            [type.tOpSetup]
            fields = [{ bits = "2:0" }, { bits = "4" }]
            """))
        path = self.write("m", HEAD + 'readonly_view = "write"\n'
                          'regs = [{ off = 0x10, name = "Before" }, { include = "engine", off = 0x40 }]\n')
        (m,) = self.models(path)
        self.assertEqual([(r.name, r.offset) for r in m.registers],
                         [("Before", 0x10), ("OpSetup", 0x40), ("OpStatus", 0x40), ("Address", 0x44)])
        self.assertEqual(len(m.types["tOpSetup"].fields), 2)
        # A register set makes no class of its own.
        loader = regmapgen.Loader(self.root, "gen")
        self.assertEqual([x.name for x in regmapgen.all_models(loader, [os.path.join(self.root, "engine.toml"), path])],
                         ["M"])
        self.refused(HEAD + 'regs = [{ include = "engine", off = 0, name = "X" }]\n', "takes only off")
        self.refused(HEAD + 'regs = [{ include = "m2" }]\n', "no register set", name="m2")
        self.refused(HEAD + 'regs = [{ include = "engine" }]\n[type.tOpSetup]\nfields = []\n', "defined twice", name="m3")


if __name__ == "__main__":
    unittest.main()
