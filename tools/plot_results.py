#!/usr/bin/python3
"""Draw the results of a pemarch run.

Reads, from the run directory:
  loss.out        the transmission-loss field (or loss.out.gz when loss.out is absent)
  tangent.dat     tangent-linear check   } each optional, at least one
  adjoint.dat     dot-product check      } is needed for checks.png
  gradient.dat    gradient check         }
  input.inp       optional; frequency and source depth for the title

Writes:
  loss.png        loss in dB over range (km) and depth (m), low loss bright
  checks.png      |ratio - 1| against the step EPS of each check, log-log

Losses that the file could not show (asterisks, NaN, Infinity) and depth
points with no field (a loss written as exactly 0) are drawn grey. A ratio is
printed with 7 digits, so |ratio - 1| below 5e-8 cannot be seen: that band is
shaded, and a ratio printed as exactly 1 is drawn as an open marker inside it;
a ratio that is not finite leaves a gap. The names of the pictures written are
printed on standard output.

Every file is parsed in its exact record layout; a missing, truncated or
malformed file stops the tool with a message naming the file and the line.
Needs numpy and matplotlib (Debian: python3-numpy, python3-matplotlib).
Exit status: 0 pictures written, 1 a file problem, 2 a usage error, 3 numpy
or matplotlib missing.
"""

from __future__ import annotations

import argparse
import gzip
import importlib
import math
import os
import re
import sys
import zlib
from dataclasses import dataclass

try:
    import numpy as np
except ImportError:  # reported by main(), after the options (so --help works without it)
    np = None

# Debian's package for each module the pictures need.
NEEDED_MODULES = (("numpy", "python3-numpy"), ("matplotlib", "python3-matplotlib"))

# --- loss.out -----------------------------------------------------------------

LOSS_BLOCKS = 400  # every tenth range step of 4000
DEPTH_POINTS = 240  # depth point i lies i metres deep
BLOCK_RANGE_STEP_M = 50.0  # ten range steps of 5 m
RECORDS_PER_BLOCK = 1 + DEPTH_POINTS
LOSS_RECORDS = LOSS_BLOCKS * RECORDS_PER_BLOCK

RANGE_PREFIX = " Range = "
RANGE_RECORD_WIDTH = 33  # blank, "Range = ", 24-column free-form number
DEPTH_RECORD_WIDTH = 32  # F10.1, two blanks, F20.15

# A fixed field of width 20 with 15 decimals: optional minus, integer digits
# without leading zeros, 15 decimals, right-justified.
_FIXED_LOSS = re.compile(r" *-?(?:0|[1-9][0-9]*)\.[0-9]{15}")
# A value too wide for its field is written as a row of asterisks.
_OVERFLOW_LOSS = "*" * 20
_NON_FINITE = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


class RecordError(ValueError):
    """A single record does not have its layout; the message says how."""


class DataError(Exception):
    """A file problem, reported as 'file, line N: message'."""

    def __init__(self, path, line, message):
        super().__init__(message)
        self.path = path
        self.line = line
        self.message = message

    def __str__(self):
        where = self.path if self.line is None else f"{self.path}, line {self.line}"
        return f"{where}: {self.message}"


def _shown(text, limit=40):
    """The text of a record as quoted in a message, shortened if long."""
    return repr(text if len(text) <= limit else text[:limit] + "...")


def expected_range_text(range_m):
    """The 24-column free-form field of a range: 15 significant digits,
    right-justified in 19 columns, then five blanks (0.1 <= range < 1e15)."""
    digits_before_point = len(str(int(round(range_m, 0))))
    number = f"{range_m:.{15 - digits_before_point}f}"
    return number.rjust(19) + " " * 5


def parse_range_record(text, range_m):
    """Check the range record that must announce range_m (metres)."""
    if not text.startswith(RANGE_PREFIX):
        raise RecordError(
            f"expected the range record for {range_m:g} m "
            f"(starting {RANGE_PREFIX!r}), found {_shown(text)}")
    if len(text) != RANGE_RECORD_WIDTH:
        raise RecordError(
            f"range record has {len(text)} characters, expected {RANGE_RECORD_WIDTH}")
    field = text[len(RANGE_PREFIX):]
    try:
        value = float(field)
    except ValueError:
        raise RecordError(f"range {field.strip()!r} is not a number") from None
    if value != range_m:
        raise RecordError(f"range {field.strip()} m where {range_m:g} m was expected")
    if field != expected_range_text(range_m):
        raise RecordError(
            f"range field {field!r} is not written as {expected_range_text(range_m)!r}")


def parse_fixed_loss(field):
    """The loss (dB) in a 20-column fixed field with 15 decimals.

    A row of asterisks (a value beyond the field) and the texts NaN, Infinity,
    -Infinity give NaN, NaN, +inf and -inf."""
    if len(field) != 20:
        raise RecordError(f"loss field {field!r} is not 20 characters wide")
    if field == _OVERFLOW_LOSS:
        return math.nan
    stripped = field.lstrip(" ")
    if stripped in _NON_FINITE:
        return _NON_FINITE[stripped]
    if not _FIXED_LOSS.fullmatch(field):
        raise RecordError(f"loss field {field!r} is not a number with 15 decimals")
    return float(stripped)


def parse_depth_record(text, depth_m):
    """The loss of the depth record that must belong to depth_m (metres)."""
    if text.startswith(RANGE_PREFIX):
        raise RecordError(
            f"found a range record where the depth record for {depth_m:.1f} m "
            "was expected (a block must hold 240 depth records)")
    if len(text) != DEPTH_RECORD_WIDTH:
        raise RecordError(
            f"depth record has {len(text)} characters, expected {DEPTH_RECORD_WIDTH}: "
            f"{_shown(text)}")
    depth_field = f"{depth_m:.1f}".rjust(10)
    if text[:10] != depth_field:
        raise RecordError(
            f"depth {text[:10].strip()!r} in columns 1-10 where {depth_m:.1f} was expected")
    if text[10:12] != "  ":
        raise RecordError("columns 11-12 of a depth record must be blanks")
    return parse_fixed_loss(text[12:])


@dataclass
class LossField:
    ranges_m: np.ndarray  # (400,), 50 .. 20000 m
    depths_m: np.ndarray  # (240,), 1 .. 240 m
    loss_db: np.ndarray  # (240, 400), [depth point, block]


def parse_loss_lines(lines, name):
    """A LossField from the records of loss.out; name is used in messages."""
    loss = np.empty((DEPTH_POINTS, LOSS_BLOCKS))
    ranges = BLOCK_RANGE_STEP_M * np.arange(1, LOSS_BLOCKS + 1)
    depths = np.arange(1, DEPTH_POINTS + 1, dtype=float)
    for index in range(LOSS_RECORDS):
        block, row = divmod(index, RECORDS_PER_BLOCK)
        if index >= len(lines):
            raise DataError(name, index + 1,
                            f"record missing: the file ends after line {len(lines)}; "
                            f"a loss file has {LOSS_RECORDS} records ({LOSS_BLOCKS} "
                            f"blocks of a range record and {DEPTH_POINTS} depth records)")
        try:
            if row == 0:
                parse_range_record(lines[index], ranges[block])
            else:
                loss[row - 1, block] = parse_depth_record(lines[index], depths[row - 1])
        except RecordError as error:
            raise DataError(name, index + 1, str(error)) from None
    if len(lines) > LOSS_RECORDS:
        raise DataError(name, LOSS_RECORDS + 1,
                        f"unexpected record after the last block (range "
                        f"{ranges[-1]:g} m): {_shown(lines[LOSS_RECORDS])}")
    return LossField(ranges, depths, loss)


def read_records(path):
    """The lines of a text file (gzip-compressed if the name ends in .gz),
    without their terminators (LF or CR LF)."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
        if path.endswith(".gz"):
            data = gzip.decompress(data)
    except FileNotFoundError:
        raise DataError(path, None, "file not found") from None
    except (OSError, EOFError, zlib.error) as error:
        reason = getattr(error, "strerror", None) or error
        raise DataError(path, None, f"cannot be read: {reason}") from None
    raw_lines = data.split(b"\n")
    if raw_lines[-1] == b"":
        raw_lines.pop()  # the terminator of the last record
    lines = []
    for number, raw in enumerate(raw_lines, start=1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        try:
            lines.append(raw.decode("ascii"))
        except UnicodeDecodeError:
            raise DataError(path, number, "not plain ASCII text") from None
    return lines


def find_loss_file(directory):
    """loss.out in directory, or loss.out.gz when only that is there."""
    plain = os.path.normpath(os.path.join(directory, "loss.out"))
    packed = plain + ".gz"
    if not os.path.exists(plain) and os.path.exists(packed):
        return packed
    return plain


def read_loss(path):
    return parse_loss_lines(read_records(path), path)


# --- tangent.dat, adjoint.dat, gradient.dat --------------------------------------

CHECK_RECORDS = 21  # EPS = 0.3**k, k = 0..20
SCIENTIFIC_WIDTH = 14
CHECK_FIELDS = ("EPS", "first sum", "second sum", "ratio")

# 0.ddddddd with E and a two-digit exponent, or a three-digit exponent without
# the letter (|exponent| > 99), right-justified in 14 columns.
_SCIENTIFIC = re.compile(r" *(-?)0\.([0-9]{7})(?:E([+-][0-9]{2})|([+-][0-9]{3}))")


@dataclass(frozen=True)
class CheckFile:
    name: str
    label: str
    leading_blanks: int  # blanks before the first field


CHECK_FILES = (
    CheckFile("tangent.dat", "tangent-linear", 2),
    CheckFile("adjoint.dat", "adjoint", 0),
    CheckFile("gradient.dat", "gradient", 0),
)


def parse_scientific(field):
    """The value of a 14-column scientific field with 7 significant digits."""
    if len(field) != SCIENTIFIC_WIDTH:
        raise RecordError(f"{field!r} is not {SCIENTIFIC_WIDTH} characters wide")
    stripped = field.lstrip(" ")
    if stripped in _NON_FINITE:
        return _NON_FINITE[stripped]
    match = _SCIENTIFIC.fullmatch(field)
    if not match:
        raise RecordError(f"{field!r} is not a number in scientific notation")
    sign, digits, short_exponent, long_exponent = match.groups()
    exponent = short_exponent or long_exponent
    if long_exponent and abs(int(long_exponent)) <= 99:
        raise RecordError(f"{field!r}: an exponent below 100 is written with the letter E")
    if digits[0] == "0" and not (digits == "0000000" and exponent == "+00" and not sign):
        raise RecordError(f"{field!r}: the mantissa is not normalised to 0.1 .. 1")
    return float(f"{sign}0.{digits}e{exponent}")


def parse_check_record(text, leading_blanks):
    """(EPS, first sum, second sum, ratio) of one record of a check file."""
    width = leading_blanks + 4 * SCIENTIFIC_WIDTH + 3 * 2
    if len(text) != width:
        raise RecordError(f"record has {len(text)} characters, expected {width}: {_shown(text)}")
    if text[:leading_blanks] != " " * leading_blanks:
        raise RecordError(f"the record must start with {leading_blanks} blanks")
    values = []
    column = leading_blanks
    for number, field_name in enumerate(CHECK_FIELDS):
        if number:
            if text[column:column + 2] != "  ":
                raise RecordError(f"columns {column + 1}-{column + 2} must be blanks")
            column += 2
        field = text[column:column + SCIENTIFIC_WIDTH]
        try:
            values.append(parse_scientific(field))
        except RecordError as error:
            raise RecordError(
                f"{field_name} in columns {column + 1}-{column + SCIENTIFIC_WIDTH}: {error}"
            ) from None
        column += SCIENTIFIC_WIDTH
    return tuple(values)


@dataclass
class CheckTable:
    label: str
    eps: np.ndarray
    first_sum: np.ndarray
    second_sum: np.ndarray
    ratio: np.ndarray


def parse_check_lines(lines, name, check):
    """A CheckTable from the 21 records of a check file."""
    rows = []
    for index in range(CHECK_RECORDS):
        if index >= len(lines):
            raise DataError(name, index + 1,
                            f"record missing: the file ends after line {len(lines)}; "
                            f"a check file has {CHECK_RECORDS} records")
        try:
            row = parse_check_record(lines[index], check.leading_blanks)
        except RecordError as error:
            raise DataError(name, index + 1, str(error)) from None
        # The printed step keeps 7 digits of 0.3**k: relative error below 5e-7.
        if not math.isclose(row[0], 0.3 ** index, rel_tol=6e-7):
            raise DataError(name, index + 1,
                            f"EPS is {row[0]:.7g} where 0.3**{index} = "
                            f"{0.3 ** index:.7g} was expected")
        rows.append(row)
    if len(lines) > CHECK_RECORDS:
        raise DataError(name, CHECK_RECORDS + 1,
                        f"unexpected record after the {CHECK_RECORDS}th: "
                        f"{_shown(lines[CHECK_RECORDS])}")
    columns = np.array(rows).T
    return CheckTable(check.label, *columns)


def read_check_file(path, check):
    return parse_check_lines(read_records(path), path, check)


# --- input.inp: the first two groups -------------------------------------------

# A real value: sign, digits with an optional point, exponent with E or D.
_REAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[EeDd][+-]?[0-9]+)?")


def parse_source(lines, name):
    """(frequency in Hz, source depth in m): the first value of the first two
    groups, each group on a line of its own, blank lines skipped, anything
    after the value ignored."""
    values = []
    index = 0
    for quantity in ("source frequency", "source depth"):
        while index < len(lines) and not lines[index].strip(" \t"):
            index += 1
        if index == len(lines):
            raise DataError(name, index + 1,
                            f"missing: the file ends before the {quantity}")
        token = re.split(r"[ \t,]", lines[index].lstrip(" \t"), maxsplit=1)[0]
        if not _REAL.fullmatch(token):
            raise DataError(name, index + 1, f"{quantity} {token!r} is not a number")
        values.append(float(token.replace("D", "E").replace("d", "e")))
        index += 1
    return tuple(values)


def read_source(directory):
    """(frequency, source depth) from input.inp, or None when it is absent."""
    path = os.path.normpath(os.path.join(directory, "input.inp"))
    if not os.path.exists(path):
        return None
    return parse_source(read_records(path), path)


# --- pictures ---------------------------------------------------------------------

LOSS_FIGSIZE_IN = (10.0, 5.0)
CHECKS_FIGSIZE_IN = (8.0, 5.5)
DPI = 120  # loss.png 1200 x 600 pixels, checks.png 960 x 660
LOSS_COLOURMAP = "viridis_r"  # reversed: low loss bright
# A ratio near 1 printed as 0.dddddddE+01 or 0.dddddddE+00 resolves |ratio - 1|
# to half a unit of its last digit: below this nothing can be told apart.
PRINT_RESOLUTION = 5e-8
EXACT_MARK = PRINT_RESOLUTION / 2.5  # where a ratio printed as 1 is marked, inside the band
AXIS_BOTTOM = PRINT_RESOLUTION / 10.0
PERTURBATION_M_S = 20.0  # amplitude of the direction CWATERD at EPS = 1


def no_field(loss_db):
    """Depth points whose field is exactly zero: the program writes their
    loss as 0, which is no loss at all but the absence of sound."""
    return loss_db == 0.0


def loss_limits(loss_db):
    """Colour limits in dB: the 2nd and 98th percentiles of the finite
    losses of points with a field, rounded outward to multiples of 5 dB."""
    finite = loss_db[np.isfinite(loss_db) & ~no_field(loss_db)]
    if finite.size == 0:
        return None
    low, high = np.percentile(finite, [2.0, 98.0])
    vmin = 5.0 * math.floor(low / 5.0)
    vmax = 5.0 * math.ceil(high / 5.0)
    if vmax <= vmin:
        vmax = vmin + 5.0
    return vmin, vmax


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def loss_image(loss_db):
    """The losses as drawn: masked (grey) where the file could not show the
    value and where the point has no field."""
    return np.ma.masked_array(loss_db, mask=no_field(loss_db) | ~np.isfinite(loss_db))


def plot_loss(field, out_path, vmin, vmax, source=None):
    figure, _, _ = loss_figure(field, vmin, vmax, source)
    _save(figure, out_path)


def loss_figure(field, vmin, vmax, source=None):
    """(figure, axes, colour bar) of the loss field."""
    plt = _pyplot()
    cmap = plt.get_cmap(LOSS_COLOURMAP).copy()
    cmap.set_bad("0.55")  # values the file could not show, and points with no field
    # The constrained layout keeps the colour-bar label clear of its tick labels,
    # however wide they are.
    figure, axes = plt.subplots(figsize=LOSS_FIGSIZE_IN, dpi=DPI, layout="constrained")
    # Block b covers the 50 m of march that end at its range; depth point i
    # covers i - 0.5 .. i + 0.5 m.
    extent = (0.0, field.ranges_m[-1] / 1000.0,
              field.depths_m[-1] + 0.5, field.depths_m[0] - 0.5)
    silent = no_field(field.loss_db)
    unshowable = ~np.isfinite(field.loss_db)
    image = axes.imshow(loss_image(field.loss_db), cmap=cmap, vmin=vmin, vmax=vmax,
                        extent=extent, aspect="auto", interpolation="nearest", origin="upper")
    axes.set_xlim(0.0, 20.0)
    axes.set_ylim(240.0, 1.0)
    axes.set_xlabel("Range (km)")
    axes.set_ylabel("Depth (m)")
    colourbar = figure.colorbar(image, ax=axes, extend="both", pad=0.015, fraction=0.05)
    colourbar.set_label("Transmission loss (dB)")
    colourbar.ax.invert_yaxis()  # low loss on top, as in the field
    title = "Transmission loss"
    if source is not None:
        frequency, source_depth = source
        title += f", {frequency:g} Hz, source at {source_depth:g} m depth"
        axes.plot([0.0], [source_depth], marker=">", markersize=9, color="red",
                  markeredgecolor="white", clip_on=False, zorder=5)
    axes.set_title(title)
    notes = []
    if np.count_nonzero(silent):
        notes.append(f"{np.count_nonzero(silent)} points with no field (loss written as 0)")
    if np.count_nonzero(unshowable):
        notes.append(f"{np.count_nonzero(unshowable)} values not finite or beyond the field")
    if notes:
        # Below the axes, so that no data is covered.
        figure.text(0.99, 0.005, "grey: " + "; ".join(notes), ha="right", va="bottom",
                    fontsize=8)
    return figure, axes, colourbar


def plot_checks(tables, out_path):
    figure, _, _ = checks_figure(tables)
    _save(figure, out_path)


def checks_figure(tables):
    """(figure, axes, legend) of the checks."""
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=CHECKS_FIGSIZE_IN, dpi=DPI, layout="constrained")
    markers = {"tangent-linear": "o", "adjoint": "s", "gradient": "^"}
    any_exact = False
    notes = []
    top = PRINT_RESOLUTION
    for table in tables:
        error = np.abs(table.ratio - 1.0)
        finite = np.isfinite(error)
        exact = finite & (error == 0.0)
        shown = np.where(exact, EXACT_MARK, error)
        shown[~finite] = np.nan  # a gap in the line
        marker = markers.get(table.label, "o")
        (line,) = axes.loglog(table.eps, shown, linewidth=1.5)
        colour = line.get_color()
        # Filled markers where the file resolves the deviation, open ones inside
        # the shaded band where it printed the ratio as exactly 1.
        axes.loglog(table.eps[~exact], shown[~exact], linestyle="none", marker=marker,
                    markersize=5, color=colour)
        axes.loglog(table.eps[exact], shown[exact], linestyle="none", marker=marker,
                    markersize=6, markerfacecolor="white", color=colour)
        axes.loglog([], [], marker=marker, markersize=5, color=colour, label=table.label)
        any_exact = any_exact or bool(exact.any())
        if not finite.all():
            count = np.count_nonzero(~finite)
            notes.append(f"{table.label}: ratio not finite at {count} "
                         f"step{'s' if count > 1 else ''} (gaps)")
        if finite.any():
            top = max(top, float(np.nanmax(shown)))
    _first_order_guide(axes, tables)
    axes.axhspan(AXIS_BOTTOM, PRINT_RESOLUTION, color="0.9", zorder=0,
                 label="below print resolution\n" + r"($|\mathrm{ratio} - 1| < 5 \cdot 10^{-8}$)")
    if any_exact:
        axes.loglog([], [], linestyle="none", marker="o", markerfacecolor="white",
                    color="0.4", label="ratio printed as exactly 1")
    axes.set_ylim(AXIS_BOTTOM, top * 4.0)
    axes.set_xlabel(f"Perturbation step EPS (EPS = 1: a sound-speed perturbation of "
                    f"{PERTURBATION_M_S:g} m/s)")
    axes.set_ylabel(r"$|\mathrm{ratio} - 1|$")
    axes.set_title("Derivative checks: deviation of the ratio from 1")
    axes.grid(True, which="major", color="0.88")
    for note in notes:
        axes.plot([], [], linestyle="none", label=note)
    # Outside the axes, to their right, so that it covers no data.
    legend = axes.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0,
                         fontsize=8)
    return figure, axes, legend


def _first_order_guide(axes, tables):
    """A dashed line proportional to EPS, a third below the first check's
    value at EPS = 0.3**6, to show first-order truncation error; drawn down
    to 1e-7, the resolution of a ratio printed with 7 digits."""
    anchor = 6
    for table in tables:
        value = abs(table.ratio[anchor] - 1.0)
        if math.isfinite(value) and value > PRINT_RESOLUTION:
            guide = value / 3.0 * table.eps / table.eps[anchor]
            kept = guide >= 1e-7
            axes.loglog(table.eps[kept], guide[kept], color="0.5", linestyle="--",
                        linewidth=1, label=r"$\propto$ EPS (first order)")
            return


def _save(figure, out_path):
    plt = _pyplot()
    try:
        figure.savefig(out_path, dpi=DPI, metadata={"Software": None})
    except OSError as error:
        raise DataError(out_path, None,
                        f"cannot be written: {error.strerror or error}") from None
    finally:
        plt.close(figure)
    print(f"wrote {out_path}")


# --- command line -----------------------------------------------------------------

def make_parser():
    # Installed, the tool is the command pemarch-plot; in the source tree tools/plot_results.py.
    installed = os.path.basename(sys.argv[0]) == "pemarch-plot"
    parser = argparse.ArgumentParser(
        prog="pemarch-plot" if installed else "plot_results.py",
        description=__doc__,
        epilog="example: %s --dir run --output-dir pictures"
        % ("pemarch-plot" if installed else "tools/plot_results.py"),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-d", "--dir", default=".", metavar="DIR",
                        help="directory holding loss.out, the check files and input.inp "
                        "(default: the current directory)")
    parser.add_argument("-o", "--output-dir", metavar="DIR",
                        help="directory for loss.png and checks.png (default: --dir)")
    parser.add_argument("--vmin", type=float, metavar="DB",
                        help="loss at the bright end of the colour scale "
                        "(default: 2nd percentile rounded down to 5 dB)")
    parser.add_argument("--vmax", type=float, metavar="DB",
                        help="loss at the dark end of the colour scale "
                        "(default: 98th percentile rounded up to 5 dB)")
    parser.add_argument("--only", choices=("loss", "checks"),
                        help="draw only this picture")
    return parser


class UsageError(Exception):
    """Options that cannot work together."""


def colour_limits(args, loss_path, loss_db):
    """(vmin, vmax) in dB: the options where given, else from the data."""
    limits = loss_limits(loss_db)
    if limits is None and (args.vmin is None or args.vmax is None):
        raise DataError(loss_path, None, "holds no finite loss; give --vmin and --vmax")
    vmin = args.vmin if args.vmin is not None else limits[0]
    vmax = args.vmax if args.vmax is not None else limits[1]
    if not vmin < vmax:
        raise UsageError(f"the colour scale needs vmin < vmax, got {vmin:g} and {vmax:g}")
    return vmin, vmax


def run(args):
    out_dir = args.output_dir or args.dir
    if args.only != "checks":
        loss_path = find_loss_file(args.dir)
        field = read_loss(loss_path)
        source = read_source(args.dir)
        vmin, vmax = colour_limits(args, loss_path, field.loss_db)
        plot_loss(field, os.path.join(out_dir, "loss.png"), vmin, vmax, source)
    if args.only != "loss":
        tables = []
        for check in CHECK_FILES:
            path = os.path.normpath(os.path.join(args.dir, check.name))
            if os.path.exists(path):
                tables.append(read_check_file(path, check))
        if not tables:
            names = ", ".join(check.name for check in CHECK_FILES)
            raise DataError(args.dir, None, f"none of the check files ({names}) is there")
        plot_checks(tables, os.path.join(out_dir, "checks.png"))


def missing_modules():
    """The needed modules this interpreter cannot import, with their Debian packages."""
    missing = []
    for module, package in NEEDED_MODULES:
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append((module, package))
    return missing


def main(argv=None):
    parser = make_parser()
    args = parser.parse_args(argv)
    missing = missing_modules()
    if missing:
        modules = " and ".join(module for module, _ in missing)
        packages = " ".join(package for _, package in missing)
        print(f"plot_results.py: {sys.executable} cannot import {modules}; install Debian's "
              f"{packages.replace(' ', ' and ')} (apt-get install {packages}) and run the tool "
              f"with /usr/bin/python3", file=sys.stderr)
        return 3
    try:
        run(args)
    except DataError as error:
        print(f"plot_results.py: {error}", file=sys.stderr)
        return 1
    except UsageError as error:
        parser.error(str(error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
