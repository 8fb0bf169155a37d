"""Readers and pictures of tools/plot_results.py.

Run from the project root: /usr/bin/python3 -m unittest discover -s tests/python
"""

import gzip
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "plot_results.py")
REFERENCE = os.path.join(ROOT, "tests", "data", "summer_thermocline")
sys.path.insert(0, os.path.join(ROOT, "tools"))

import plot_results as pr  # noqa: E402

TANGENT, ADJOINT, GRADIENT = pr.CHECK_FILES


# --- hand-made files ---------------------------------------------------------------

def made_loss(block, depth):
    """A loss in dB that differs for every record, with some sign and size."""
    return 40.0 + 0.125 * depth + 0.0078125 * block - (80.0 if depth == 7 else 0.0)


def loss_records():
    """The records of a valid loss.out: 400 blocks for 50 .. 20000 m, each a
    range record and 240 depth records, written from the layout."""
    lines = []
    for block in range(1, 401):
        range_m = 50.0 * block
        digits = len(str(int(range_m)))
        lines.append(" Range = " + f"{range_m:19.{15 - digits}f}" + " " * 5)
        for depth in range(1, 241):
            lines.append(f"{depth:10.1f}  {made_loss(block, depth):20.15f}")
    return lines


def write_lines(path, lines, terminator="\n"):
    with open(path, "w", encoding="utf-8", newline="") as stream:
        stream.write("".join(line + terminator for line in lines))


def scientific(value):
    """A positive value or zero in the 14-column scientific field."""
    if value == 0.0:
        return " 0.0000000E+00"
    exponent = math.floor(math.log10(value)) + 1
    mantissa = round(value / 10.0 ** exponent, 7)
    if mantissa >= 1.0:
        mantissa, exponent = 0.1, exponent + 1
    return f" {mantissa:.7f}E{exponent:+03d}"


def check_records(leading_blanks, ratios=None):
    """21 records of a check file with EPS = 0.3**k and chosen ratios."""
    ratios = ratios or [1.0 + 0.3 ** k for k in range(21)]
    lines = []
    for k, ratio in enumerate(ratios):
        eps = 0.3 ** k
        ratio_text = ratio if isinstance(ratio, str) else scientific(ratio)
        fields = [scientific(eps), scientific(2.0 * eps), scientific(eps), ratio_text]
        lines.append(" " * leading_blanks + "  ".join(fields))
    return lines


def png_size(path):
    """(width, height) from the IHDR chunk of a PNG file."""
    with open(path, "rb") as stream:
        header = stream.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_results_")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


# --- fields ------------------------------------------------------------------------

class FieldTest(unittest.TestCase):
    def test_scientific_values(self):
        cases = [
            (" 0.1000000E+01", 1.0),
            ("-0.2500000E+01", -2.5),
            (" 0.1000000E-99", 1e-100),
            (" 0.1000000-100", 1e-101),
            ("-0.9999999+123", -0.9999999e123),
            (" 0.0000000E+00", 0.0),
            (" 0.3486784E-10", 0.3486784e-10),
        ]
        for text, value in cases:
            with self.subTest(text=text):
                self.assertEqual(pr.parse_scientific(text), value)

    def test_scientific_non_finite(self):
        self.assertTrue(math.isnan(pr.parse_scientific("           NaN")))
        self.assertEqual(pr.parse_scientific("      Infinity"), math.inf)
        self.assertEqual(pr.parse_scientific("     -Infinity"), -math.inf)

    def test_scientific_rejects(self):
        cases = [
            "0.1000000E+01",  # 13 columns
            "0.1000000E+01 ",  # left-justified
            " 1.0000000E+00",  # mantissa not 0.ddddddd
            " 0.0100000E+01",  # not normalised
            " 0.1000000+050",  # a small exponent without E
            " 0.1000000e+01",  # lower-case letter
            " 0.100000E+001",  # six decimals
            "     -0.1E+01 ",
            "           nan",
            "  0.1000000 01",
            "-0.0000000E+00",
        ]
        for text in cases:
            with self.subTest(text=text), self.assertRaises(pr.RecordError):
                pr.parse_scientific(text)

    def test_fixed_loss(self):
        cases = [
            ("  85.500000000000000", 85.5),
            ("   0.000000000000000", 0.0),
            ("  -1.250000000000000", -1.25),
            ("9999.999999999999000", 9999.999999999999),
            ("-999.000000000000000", -999.0),
        ]
        for text, value in cases:
            with self.subTest(text=text):
                self.assertEqual(pr.parse_fixed_loss(text), value)
        self.assertTrue(math.isnan(pr.parse_fixed_loss("*" * 20)))
        self.assertTrue(math.isnan(pr.parse_fixed_loss(" " * 17 + "NaN")))
        self.assertEqual(pr.parse_fixed_loss(" " * 12 + "Infinity"), math.inf)

    def test_fixed_loss_rejects(self):
        cases = [
            "  85.50000000000000",  # 19 columns
            " 85.50000000000000 ",  # left-justified
            "  085.50000000000000",  # leading zero
            "   85.50000000000000",  # 14 decimals
            "  .5000000000000000",
            "  85,500000000000000",
            "*" * 19 + " ",
            "       not a number",
        ]
        for text in cases:
            with self.subTest(text=text), self.assertRaises(pr.RecordError):
                pr.parse_fixed_loss(text)

    def test_range_field(self):
        self.assertEqual(pr.expected_range_text(50.0), "   50.0000000000000     ")
        self.assertEqual(pr.expected_range_text(20000.0), "   20000.0000000000     ")
        self.assertEqual(pr.expected_range_text(1000.0), "   1000.00000000000     ")


# --- loss.out ----------------------------------------------------------------------

def _replace(index, text):
    def mutate(lines):
        lines[index] = text
    return mutate


def _replace_columns(index, first, last, text):
    def mutate(lines):
        line = lines[index]
        lines[index] = line[:first - 1] + text + line[last:]
    return mutate


class LossReaderTest(TempDirTest):
    def read_with(self, mutate=None, terminator="\n"):
        lines = loss_records()
        if mutate:
            mutate(lines)
        write_lines(self.path("loss.out"), lines, terminator)
        return pr.read_loss(self.path("loss.out"))

    def test_valid_file(self):
        for terminator in ("\n", "\r\n"):
            with self.subTest(terminator=repr(terminator)):
                field = self.read_with(terminator=terminator)
                self.assertEqual(field.loss_db.shape, (240, 400))
                self.assertEqual(field.ranges_m[0], 50.0)
                self.assertEqual(field.ranges_m[-1], 20000.0)
                self.assertEqual(list(field.depths_m[:3]), [1.0, 2.0, 3.0])
                for depth, block in [(1, 1), (7, 1), (240, 1), (1, 400), (240, 400), (123, 77)]:
                    self.assertEqual(field.loss_db[depth - 1, block - 1],
                                     made_loss(block, depth))

    def test_unshowable_loss_is_nan(self):
        field = self.read_with(_replace_columns(2, 13, 32, "*" * 20))
        self.assertTrue(math.isnan(field.loss_db[1, 0]))
        self.assertEqual(int(sum(math.isnan(v) for v in field.loss_db.ravel())), 1)

    def test_corrupt_files(self):
        def drop(index):
            return lambda lines: lines.pop(index)

        # (what, change to the valid records, line reported, words of the message)
        cases = [
            ("last record missing", drop(-1), 96400, "record missing"),
            ("empty file", lambda lines: lines.clear(), 1, "record missing"),
            ("extra record", lambda lines: lines.append(lines[1]), 96401, "after the last block"),
            ("trailing empty line", lambda lines: lines.append(""), 96401, "after the last block"),
            ("block of 239 depths", drop(241 + 240), 482, "found a range record"),
            ("block of 241 depths", lambda lines: lines.insert(242, lines[242]), 244,
             "where 2.0 was expected"),
            ("range out of order", _replace(2 * 241, " Range = " + pr.expected_range_text(200.0)),
             483, "range 200.000000000000 m where 150 m was expected"),
            ("range not a number", _replace_columns(0, 10, 33, "   fifty" + " " * 16), 1,
             "not a number"),
            ("range without trailing blanks", _replace(0, " Range =    50.0000000000000"), 1,
             "28 characters, expected 33"),
            ("range with fewer digits", _replace_columns(241, 10, 33, "   100.00000000000      "),
             242, "not written as"),
            ("range record missing", _replace(241, loss_records()[242]), 242,
             "expected the range record for 100 m"),
            ("depth out of order", _replace_columns(5, 1, 10, "       6.0"), 6,
             "'6.0' in columns 1-10 where 5.0 was expected"),
            ("depth as integer", _replace_columns(5, 1, 10, "         5"), 6,
             "where 5.0 was expected"),
            ("no blanks before loss", _replace_columns(9, 11, 12, "xx"), 10, "columns 11-12"),
            ("loss not a number", _replace_columns(1000, 13, 32, "    forty-one dB    "), 1001,
             "not a number with 15 decimals"),
            ("loss shortened", lambda lines: lines.__setitem__(30, lines[30][:-1]), 31,
             "31 characters, expected 32"),
            ("not ASCII", _replace_columns(7, 13, 32, "  40.000000000000000\u00b5"[1:]), 8,
             "ASCII"),
        ]
        for what, mutate, line, words in cases:
            with self.subTest(what):
                with self.assertRaises(pr.DataError) as caught:
                    self.read_with(mutate)
                self.assertEqual(caught.exception.path, self.path("loss.out"))
                self.assertEqual(caught.exception.line, line)
                self.assertIn(words, caught.exception.message)

    def test_missing_file(self):
        with self.assertRaises(pr.DataError) as caught:
            pr.read_loss(self.path("loss.out"))
        self.assertEqual(str(caught.exception), f"{self.path('loss.out')}: file not found")

    def test_truncated_gzip(self):
        with open(os.path.join(REFERENCE, "loss.out.gz"), "rb") as stream:
            packed = stream.read()
        with open(self.path("loss.out.gz"), "wb") as stream:
            stream.write(packed[: len(packed) // 2])
        with self.assertRaises(pr.DataError) as caught:
            pr.read_loss(pr.find_loss_file(self.dir))
        self.assertIn("cannot be read", str(caught.exception))

    def test_reference_loss(self):
        with gzip.open(os.path.join(REFERENCE, "loss.out.gz"), "rb") as packed, \
                open(self.path("loss.out"), "wb") as plain:
            shutil.copyfileobj(packed, plain)
        field = pr.read_loss(self.path("loss.out"))
        self.assertEqual(field.loss_db.shape, (240, 400))
        self.assertEqual(field.loss_db[0, 0], 36.383342322023523)  # 1 m, 50 m
        self.assertEqual(field.loss_db[239, 0], 658.772871907202898)  # 240 m, 50 m
        self.assertEqual(field.loss_db[0, 1], 45.371483041470768)  # 1 m, 100 m
        self.assertTrue(all(math.isfinite(v) for v in field.loss_db.ravel()))
        # Read straight from the compressed copy: the same field.
        packed = pr.read_loss(pr.find_loss_file(REFERENCE))
        self.assertTrue((packed.loss_db == field.loss_db).all())


# --- check files -------------------------------------------------------------------

class CheckReaderTest(TempDirTest):
    def test_reference_files(self):
        tangent = pr.read_check_file(os.path.join(REFERENCE, "tangent.dat"), TANGENT)
        adjoint = pr.read_check_file(os.path.join(REFERENCE, "adjoint.dat"), ADJOINT)
        gradient = pr.read_check_file(os.path.join(REFERENCE, "gradient.dat"), GRADIENT)
        for table in (tangent, adjoint, gradient):
            self.assertEqual(len(table.eps), 21)
            self.assertEqual(table.eps[0], 1.0)
            self.assertEqual(table.eps[20], 0.3486784e-10)
        self.assertEqual(tuple(t[0] for t in (tangent.first_sum, tangent.second_sum,
                                              tangent.ratio)),
                         (0.4707752e3, 0.4173769e4, 0.1127938))
        self.assertTrue((adjoint.ratio == 1.0).all())
        self.assertEqual(gradient.ratio[20], 0.9968108)
        self.assertEqual(gradient.second_sum[20], 0.1053075e-5)

    def test_non_finite_ratio_and_long_exponent(self):
        ratios = [1.0] * 21
        ratios[3] = "           NaN"
        ratios[4] = "      Infinity"
        ratios[5] = " 0.1000000-100"
        write_lines(self.path("adjoint.dat"), check_records(0, ratios))
        table = pr.read_check_file(self.path("adjoint.dat"), ADJOINT)
        self.assertTrue(math.isnan(table.ratio[3]))
        self.assertEqual(table.ratio[4], math.inf)
        self.assertEqual(table.ratio[5], 1e-101)

    def test_corrupt_files(self):
        def records(mutate, leading=2):
            lines = check_records(leading)
            mutate(lines)
            return lines

        # (what, file, records, line reported, words of the message)
        cases = [
            ("20 records", TANGENT, records(lambda lines: lines.pop()), 21, "record missing"),
            ("22 records", TANGENT, records(lambda lines: lines.append(lines[0])), 22,
             "unexpected record"),
            ("tangent layout in adjoint.dat", ADJOINT, check_records(2), 1,
             "64 characters, expected 62"),
            ("adjoint layout in tangent.dat", TANGENT, check_records(0), 1,
             "62 characters, expected 64"),
            ("steps out of order", GRADIENT,
             records(lambda lines: lines.insert(1, lines.pop(2)), 0), 2, "EPS is 0.09"),
            ("separator", TANGENT,
             records(lambda lines: lines.__setitem__(4, lines[4][:16] + "x" + lines[4][17:])),
             5, "columns 17-18"),
            ("sum not a number", TANGENT,
             records(lambda lines: lines.__setitem__(9, lines[9][:18] + "   not a sum  "
                                                     + lines[9][32:])),
             10, "first sum in columns 19-32"),
            ("ratio unnormalised", GRADIENT,
             records(lambda lines: lines.__setitem__(0, lines[0][:48] + " 0.0100000E+02"), 0),
             1, "ratio in columns 49-62"),
        ]
        for what, check, lines, line, words in cases:
            with self.subTest(what):
                write_lines(self.path(check.name), lines)
                with self.assertRaises(pr.DataError) as caught:
                    pr.read_check_file(self.path(check.name), check)
                self.assertEqual(caught.exception.path, self.path(check.name))
                self.assertEqual(caught.exception.line, line)
                self.assertIn(words, caught.exception.message)


# --- input.inp ---------------------------------------------------------------------

class SourceReaderTest(unittest.TestCase):
    def test_reference_input(self):
        self.assertEqual(pr.read_source(REFERENCE), (150.0, 30.0))

    def test_groups(self):
        cases = [
            (["150.0", "30.0"], (150.0, 30.0)),
            (["", "  1.5D2  remark", "", "\t3e1,7"], (150.0, 30.0)),
            (["+25 Hz, a remark", "-.5"], (25.0, -0.5)),
            (["75.", "1.25d+1"], (75.0, 12.5)),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                self.assertEqual(pr.parse_source(lines, "input.inp"), expected)

    def test_bad_groups(self):
        cases = [
            ([], 1, "ends before the source frequency"),
            (["150.0", "", "  "], 4, "ends before the source depth"),
            (["150 Hz", "thirty"], 2, "'thirty' is not a number"),
            ([",150", "30"], 1, "'' is not a number"),
            (["1.5e", "30"], 1, "not a number"),
        ]
        for lines, line, words in cases:
            with self.subTest(lines=lines):
                with self.assertRaises(pr.DataError) as caught:
                    pr.parse_source(lines, "input.inp")
                self.assertEqual(caught.exception.line, line)
                self.assertIn(words, caught.exception.message)


# --- pictures and command line -------------------------------------------------------

class LimitsTest(unittest.TestCase):
    def test_percentiles_rounded_outward(self):
        import numpy as np

        cases = [
            (np.linspace(0.0, 100.0, 10001), (0.0, 100.0)),  # 2 and 98 dB
            (np.linspace(51.0, 89.0, 1001), (50.0, 90.0)),
            (np.full(50, 60.0), (60.0, 65.0)),  # a flat field still gets a scale
            (np.array([np.nan, np.inf, 40.0, 41.0]), (40.0, 45.0)),  # only finite losses count
        ]
        for loss, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(pr.loss_limits(loss), expected)
        self.assertIsNone(pr.loss_limits(np.array([np.nan])))
        # A loss written as 0 is a point with no field, not a loss of 0 dB: it sets no limit.
        self.assertEqual(pr.loss_limits(np.array([0.0, 0.0, 40.0, 41.0])), (40.0, 45.0))
        self.assertIsNone(pr.loss_limits(np.zeros(10)))


class PictureTest(unittest.TestCase):
    """The geometry and colours of the figures, before they are saved."""

    def test_no_field_is_drawn_like_a_value_the_file_could_not_show(self):
        import numpy as np

        loss = np.array([[0.0, 40.0, np.nan], [-0.0, 1e-300, np.inf]])
        image = pr.loss_image(loss)
        self.assertEqual(image.mask.tolist(), [[True, False, True], [True, False, True]])
        self.assertEqual(image[0, 1], 40.0)

    def renderer_boxes(self, figure, *artists):
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        return [artist.get_window_extent(renderer) for artist in artists]

    def test_colour_bar_label_clear_of_long_tick_labels(self):
        field = pr.parse_loss_lines(loss_records(), "loss.out")
        # Limits far from the data give the widest tick labels.
        figure, _, colourbar = pr.loss_figure(field, -123456.0, 987654.0)
        self.addCleanup(pr._pyplot().close, figure)
        label, = self.renderer_boxes(figure, colourbar.ax.yaxis.label)
        page = figure.bbox
        self.assertTrue(page.x0 <= label.x0 and label.x1 <= page.x1, (label, page))
        for tick in colourbar.ax.get_yticklabels():
            box, = self.renderer_boxes(figure, tick)
            if tick.get_text():
                self.assertFalse(box.overlaps(label), (tick.get_text(), box, label))

    def test_legend_covers_no_data(self):
        tables = [pr.parse_check_lines(check_records(c.leading_blanks), c.name, c)
                  for c in pr.CHECK_FILES]
        figure, axes, legend = pr.checks_figure(tables)
        self.addCleanup(pr._pyplot().close, figure)
        legend_box, axes_box = self.renderer_boxes(figure, legend, axes)
        self.assertFalse(legend_box.overlaps(axes_box), (legend_box, axes_box))
        self.assertTrue(figure.bbox.contains(legend_box.x1 - 1, legend_box.y0 + 1))

    def test_checks_say_what_eps_is_and_shade_the_unresolved_band(self):
        tables = [pr.parse_check_lines(check_records(0, [1.0] * 21), "adjoint.dat", ADJOINT)]
        figure, axes, legend = pr.checks_figure(tables)
        self.addCleanup(pr._pyplot().close, figure)
        self.assertIn("EPS = 1: a sound-speed perturbation of 20 m/s", axes.get_xlabel())
        labels = [text.get_text() for text in legend.get_texts()]
        self.assertTrue(any(label.startswith("below print resolution") for label in labels), labels)
        # Every ratio printed as 1 lies inside the band, above the axis bottom.
        low, _ = axes.get_ylim()
        for line in axes.get_lines():
            for y in line.get_ydata():
                self.assertTrue(low < y < pr.PRINT_RESOLUTION, y)


class CommandLineTest(TempDirTest):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                              timeout=300)

    def test_reference_pictures(self):
        result = self.run_tool("--dir", REFERENCE, "--output-dir", self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"wrote {self.path('loss.png')}\nwrote {self.path('checks.png')}\n")
        self.assertEqual(png_size(self.path("loss.png")), (1200, 600))
        self.assertEqual(png_size(self.path("checks.png")), (960, 660))

    def test_odd_check_values_and_given_limits(self):
        write_lines(self.path("loss.out"), loss_records())
        ratios = [1.0 + 0.3 ** k for k in range(21)]
        ratios[2] = "           NaN"
        ratios[3] = 1.0
        write_lines(self.path("tangent.dat"), check_records(2, ratios))
        result = self.run_tool("--dir", self.dir, "--vmin", "30", "--vmax", "70")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(png_size(self.path("loss.png")), (1200, 600))
        self.assertEqual(png_size(self.path("checks.png")), (960, 660))

    def test_file_problems(self):
        lines = loss_records()
        lines[5] = lines[5][:12] + "    forty-one dB    "
        write_lines(self.path("loss.out"), lines)
        write_lines(self.path("gradient.dat"), check_records(0)[:7])
        empty = self.path("empty")
        os.mkdir(empty)
        # (arguments, words of the message on stderr)
        cases = [
            (["--dir", self.dir, "--only", "loss"], "loss.out, line 6: loss field"),
            (["--dir", self.dir, "--only", "checks"],
             "gradient.dat, line 8: record missing"),
            (["--dir", empty], os.path.join(empty, "loss.out") + ": file not found"),
            (["--dir", empty, "--only", "checks"], "none of the check files"),
            (["--dir", REFERENCE, "--output-dir", os.path.join(empty, "no", "such")],
             "loss.png: cannot be written"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(words, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_inverted_limits_are_a_usage_error(self):
        result = self.run_tool("--dir", REFERENCE, "--output-dir", self.dir,
                               "--vmin", "90", "--vmax", "40")
        self.assertEqual(result.returncode, 2)
        self.assertIn("vmin < vmax", result.stderr)
        self.assertFalse(os.path.exists(self.path("loss.png")))


class MissingModulesTest(TempDirTest):
    """The tool under an interpreter that lacks numpy or matplotlib."""

    def run_under(self, interpreter_args, *args, env=None):
        return subprocess.run([sys.executable, *interpreter_args, TOOL, *args], capture_output=True,
                              text=True, timeout=300, env=env)

    def test_message_names_the_interpreter_and_the_packages(self):
        # -S: without site-packages, the interpreter has neither numpy nor matplotlib.
        shadow = self.path("shadow")
        os.mkdir(shadow)
        with open(os.path.join(shadow, "matplotlib.py"), "w", encoding="utf-8") as stream:
            stream.write("raise ImportError('No module named matplotlib')\n")
        cases = [
            (["-S"], {}, "numpy and matplotlib", "python3-numpy python3-matplotlib"),
            ([], {"PYTHONPATH": shadow}, "matplotlib", "python3-matplotlib"),
        ]
        for interpreter_args, extra_env, modules, packages in cases:
            with self.subTest(modules=modules):
                env = dict(os.environ, **extra_env)
                result = self.run_under(interpreter_args, "--dir", REFERENCE, "--output-dir", self.dir,
                                        env=env)
                self.assertEqual(result.returncode, 3)
                self.assertEqual(result.stdout, "")
                self.assertIn(f"{sys.executable} cannot import {modules};", result.stderr)
                self.assertIn(f"apt-get install {packages})", result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(os.listdir(self.dir), ["shadow"])

    def test_help_needs_neither(self):
        result = self.run_under(["-S"], "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("usage: plot_results.py"))
        self.assertIn("python3-numpy", result.stdout)


if __name__ == "__main__":
    unittest.main()
