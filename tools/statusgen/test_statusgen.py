"""The status table: read from sample sources (meanings, aliases, shared values, what fails the build) and
from core/ itself, where every code has a meaning and no status-like definition escapes the reader."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import statusgen  # noqa: E402

CORE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "core")


class Samples(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.core = os.path.join(self.folder.name, "core")

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        full = os.path.join(self.core, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))

    def scan(self):
        return statusgen.scan(self.core)

    def test_meanings_come_from_the_comment_beside_or_above_without_the_value(self):
        self.write("platform/codes/platform_codes.h", """\
            namespace nQOAPALS100 {
            constexpr i64 kStatusBadSize = -52005;  // Bad argument, record or access size.
            // The FPGA did not answer.
            constexpr i64 kStatusSilent = -52030;
            constexpr i64 kStatusTagged = -52040;  // -52040: a tagged failure
            }
            """)
        self.write("fpga/object/fpga_codes.h", """\
            namespace qokova {
            // The session is stale.
            constexpr i32 kStale = static_cast<i32>(0xBFFA9179u);  // 0xBFFA9179
            constexpr i64 kRead = instrumentCode(0xBFFA8180u);     // a read timed out
            constexpr i32 kMaxTimeoutMs = 2147483;                  // not a status: no status name
            constexpr i32 kStatusWarning = 240000;                  // warning: newer than the map's
            constexpr i32 kSmall = -4096;                           // a sensor reading, no code
            }
            """)
        codes, errors = self.scan()
        self.assertEqual(errors, [])
        meanings = {value: statusgen.meaning(d) for value, d in codes.items()}
        self.assertEqual(meanings, {
            -52005: "bad argument, record or access size",
            -52030: "the FPGA did not answer",
            -52040: "a tagged failure",
            -1074097799: "the session is stale",
            -1074101888: "a read timed out",
            240000: "warning: newer than the map's",
        })

    def test_a_code_without_a_meaning_fails_naming_its_file_and_line(self):
        cases = [
            ("constexpr i64 kStatusBare = -52099;\n", "kStatusBare"),
            ("constexpr i64 kStatusNumber = -52099;  // -52099\n", "kStatusNumber"),
            ("constexpr i64 kStatusHex = -1074097800;  // 0xBFFA9178\n", "kStatusHex"),
            ("class C {\n    static constexpr i32 kInClass = -63171;\n};\n", "C::kInClass"),
        ]
        for text, name in cases:
            with self.subTest(name=name):
                self.write("basecard/codes_here.h", text)
                _, errors = self.scan()
                self.assertEqual(len(errors), 1, errors)
                self.assertIn("core/basecard/codes_here.h:", errors[0])
                self.assertIn(name, errors[0])
                self.assertIn("has no meaning", errors[0])

    def test_a_meaning_in_parentheses_is_refused(self):
        self.write("storage/storage_codes.h", "constexpr i64 kStatusX = -52099;  // not found (or gone)\n")
        _, errors = self.scan()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("without parentheses", errors[0])

    def test_a_status_like_constant_the_reader_cannot_read_fails(self):
        cases = [
            "constexpr i64 kStatusOdd = -52000 - 3;  // bad\n",
            "const i64 kStatusConst = -52003;  // bad\n",
            "#define kStatusMacro = -52003\n",
            "constexpr auto kStatusAuto = static_cast<i32>(0xBFFA0001u);  // bad\n",
        ]
        for text in cases:
            with self.subTest(text=text):
                self.write("routing/odd.h", text)
                _, errors = self.scan()
                self.assertEqual(len(errors), 1, errors)
                self.assertIn("core/routing/odd.h:1", errors[0])

    def test_an_alias_takes_the_meaning_of_the_constant_it_names(self):
        self.write("platform/codes/platform_codes.h", """\
            namespace nQOAPALS100 {
            constexpr i64 kStatusNoSession = -52010;  // no session
            }
            """)
        self.write("regaccess/listmode/read_resources.h", """\
            namespace listmodek {
            class R {
              public:
                static constexpr i64 kStatusNotListed = nQOAPALS100::kStatusNoSession;  // -52010
            };
            }
            """)
        codes, errors = self.scan()
        self.assertEqual(errors, [])
        self.assertEqual(list(codes), [-52010])
        self.assertEqual([d.qualified for d in codes[-52010]],
                         ["nQOAPALS100::kStatusNoSession", "listmodek::R::kStatusNotListed"])
        self.assertEqual(statusgen.meaning(codes[-52010]), "no session")

    def test_a_shared_value_takes_the_code_sets_meanings_platform_first(self):
        self.write("platform/codes/platform_codes.h", "constexpr i64 kStatusBusy = -52031;  // busy\n")
        self.write("regaccess/listmode/listmode_codes.h", "constexpr i64 kStatusBusy = -52031;  // compiling\n")
        self.write("fpga/fifo/fifo_codes.h", "constexpr i64 kStatusA = -61252;  // a FIFO started twice\n")
        self.write("fpga/object/fpga_codes.h", "constexpr i32 kStatusB = -61252;  // a flash operation runs\n")
        self.write("basecard/device.h", "constexpr i32 kStatusC = -61252;  // something of the device\n"
                                        "constexpr i32 kStatusD = -63170;  // a head alarm\n"
                                        "constexpr i32 kStatusE = -63170;  // A head alarm.\n")
        codes, errors = self.scan()
        self.assertEqual(errors, [])
        self.assertEqual(statusgen.meaning(codes[-52031]), "busy")
        self.assertEqual(statusgen.meaning(codes[-61252]), "a FIFO started twice; or a flash operation runs")
        self.assertEqual(statusgen.meaning(codes[-63170]), "a head alarm")

    def test_the_header_is_sorted_and_escaped_and_written_only_when_it_changes(self):
        self.write("platform/codes/kal_codes.h", 'constexpr i32 kB = -51001;  // a "quoted" word\n'
                                                 "constexpr i32 kA = -51401;  // a copy failed\n")
        out = os.path.join(self.folder.name, "build", "status_table.h")
        self.assertEqual(statusgen.main(["statusgen.py", self.core, out]), 0)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        self.assertLess(text.index("-51401LL"), text.index("-51001LL"))
        self.assertIn(r'"a \"quoted\" word"', text)
        os.utime(out, (1, 1))
        self.assertEqual(statusgen.main(["statusgen.py", self.core, out]), 0)
        self.assertEqual(os.stat(out).st_mtime, 1)

    def test_a_failed_scan_writes_nothing_and_exits_1(self):
        self.write("platform/codes/kal_codes.h", "constexpr i32 kBare = -51001;\n")
        out = os.path.join(self.folder.name, "build", "status_table.h")
        run = subprocess.run([sys.executable, os.path.join(HERE, "statusgen.py"), self.core, out],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("kBare", run.stderr)
        self.assertFalse(os.path.exists(out))


class Core(unittest.TestCase):
    """core/ as it stands: the table builds, and holds the codes the tools and the tests name."""

    @classmethod
    def setUpClass(cls):
        cls.codes, cls.errors = statusgen.scan(CORE)

    def test_every_code_of_core_has_a_meaning(self):
        self.assertEqual(self.errors, [])
        for value, definitions in self.codes.items():
            self.assertTrue(statusgen.meaning(definitions), value)

    def test_every_code_header_constant_is_in_the_table(self):
        # Independently of the reader: each k... = number of a *_codes.h, by a plain search.
        for folder, _, files in os.walk(CORE):
            for name in files:
                if not name.endswith("_codes.h"):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    for number in re.findall(r"\bk\w+\s*=\s*(-\d{5,})\s*;", f.read()):
                        self.assertIn(int(number), self.codes, "%s: %s" % (name, number))

    def test_the_codes_the_tools_show_are_there(self):
        for value in (-52018, -52003, -52002, -51000, -51401, -51550, -50405, -63150, -240008, 240000,
                      -1074097799, -1074097800, -1074098093, -89137, 1074097804, 52012):
            self.assertIn(value, self.codes)
        self.assertEqual(statusgen.meaning(self.codes[-1074097799]),
                         "the session is stale: the device was reset since its open")


if __name__ == "__main__":
    unittest.main()
