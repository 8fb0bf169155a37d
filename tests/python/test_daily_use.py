"""Tests of the module's daily-use calls (pytest; run by CTest with PYTHONPATH=<build>/python).

Sparse seeds against the dense seeds of the same entries, bit for bit; loss_at on the grid points
against loss, bit for bit, and between them against an independent bilinear interpolation of the
field; the program's warnings as PemarchWarning; __version__ against the program's; to_xarray's
coordinates and units and its NetCDF round trip.
"""
import os
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

from module_fixtures import ROOT, import_pemarch

pemarch = import_pemarch(required_with="PEMARCH_BINARY")

pytestmark = pytest.mark.skipif(pemarch is None, reason="the module pemarch is not on PYTHONPATH")

EXAMPLE_INPUT = os.path.join(ROOT, "examples", "input.inp")


def small_environment(**changes):
    values = dict(frequency=100.0, source_depth=30.0, c0=1500.0, profile_depths=[0.0, 60.0, 120.0],
                  profile_speeds=[1520.0, 1495.0, 1505.0], water_density=1.0, water_attenuation=0.0,
                  bottom_speed=1700.0, bottom_density=1.8, bottom_attenuation=0.5)
    values.update(changes)
    return pemarch.Environment(**values)


@pytest.fixture(scope="module")
def small_model():
    # 60 x 2 m in depth, 300 x 10 m in range: NZ != NR, so a transposed index shows.
    return pemarch.Model(small_environment(), pemarch.Grid(60, 2.0, 300, 10.0))


@pytest.fixture(scope="module")
def section_model():
    return pemarch.Model(small_environment(), pemarch.Grid(60, 2.0, 300, 10.0),
                         profile_ranges=[0.0, 1500.0, 3000.0])


# ---- sparse seeds --------------------------------------------------------------------------------

def dense_seed(model, depth_index, range_index, weight):
    """The dense seed of the entries, a pair given twice adding in the order given."""
    seed = np.zeros((model.grid.depth_points, model.grid.range_steps))
    given = np.zeros(seed.shape, dtype=bool)
    for i, n, w in zip(depth_index, range_index, weight):
        seed[i, n] = seed[i, n] + w if given[i, n] else w
        given[i, n] = True
    return seed


SPARSE_SEEDS = {
    # Receivers at distinct points, one at each corner of the grid.
    "distinct": ([0, 59, 0, 59, 17, 40], [0, 0, 299, 299, 123, 7], [1.0, -0.5, 2.5, 0.25, -3.0, 1e-3]),
    # One pair three times (they add) and one weight -0.0 held as given.
    "repeated": ([17, 17, 40, 17, 5], [123, 123, 7, 123, 250], [0.1, 0.2, 1.5, 0.3, -0.0]),
    # Integer arrays of other widths, unsigned, and integer weights.
    "dtypes": (np.array([3, 20], dtype=np.int32), np.array([100, 299], dtype=np.uint16), [2, -1]),
    "empty": ([], [], []),
}


@pytest.mark.parametrize("model_name", ["small_model", "section_model"])
@pytest.mark.parametrize("case", sorted(SPARSE_SEEDS))
def test_sparse_seed_is_bit_for_bit_the_dense_seed_of_its_entries(request, model_name, case):
    model = request.getfixturevalue(model_name)
    depth_index, range_index, weight = SPARSE_SEEDS[case]
    sparse = (np.asarray(depth_index, dtype=depth_index.dtype if hasattr(depth_index, "dtype") else int),
              np.asarray(range_index, dtype=range_index.dtype if hasattr(range_index, "dtype") else int),
              np.asarray(weight))
    dense = dense_seed(model, *sparse)
    for call in ("gradient", "sensitivity", "bottom_gradient"):
        expected = getattr(model, call)(dense)
        got = getattr(model, call)(sparse)
        assert got.shape == expected.shape and got.tobytes() == expected.tobytes(), call
    if case != "empty":
        assert np.any(model.gradient(sparse) != 0.0)


def test_sparse_seed_of_one_receiver_is_the_loss_gradient_there(small_model):
    # J = loss[i, n]: its gradient along a direction is the tangent-linear loss there.
    i, n = 37, 211
    direction = np.linspace(-1.0, 2.0, small_model.grid.depth_points)
    gradient = small_model.gradient(([i], [n], [1.0]))
    tangent = small_model.tangent(direction)[i, n]
    assert np.dot(gradient, direction) == pytest.approx(tangent, rel=1e-10)


@pytest.mark.parametrize("seed, message", [
    (([1.0], [2], [1.0]), r"seed depth_index: expected integer indices, got dtype float64"),
    (([1], [2.5], [1.0]), r"seed range_index: expected integer indices, got dtype float64"),
    (([1], [2], [1j]), r"seed weight: expected a real array of shape \(B,\), got dtype complex128"),
    (([[1]], [2], [1.0]), r"seed depth_index: expected a real array of shape \(B,\), got shape \(1, 1\)"),
    (([1, 2], [2], [1.0, 1.0]), r"seed range_index: 1 entries, but seed depth_index has 2"),
    (([60], [2], [1.0]), r"seed depth_index\[0\] is 60; depth indices run from 0 to 59 \(NZ - 1\)"),
    (([0, -1], [2, 2], [1.0, 1.0]), r"seed depth_index\[1\] is -1; depth indices run from 0 to 59"),
    (([0], [300], [1.0]), r"seed range_index\[0\] is 300; range indices run from 0 to 299 \(NR - 1\)"),
    (([0], [0], [np.nan]), r"seed weight\[0\] is nan; weights must be finite"),
    (([0], [0], [np.inf]), r"seed weight\[0\] is inf; weights must be finite"),
])
def test_sparse_seed_errors_name_the_part(small_model, seed, message):
    for call in (small_model.gradient, small_model.sensitivity, small_model.bottom_gradient):
        with pytest.raises(ValueError, match=message):
            call(seed)


# ---- loss_at -------------------------------------------------------------------------------------

@pytest.mark.parametrize("model_name", ["small_model", "section_model"])
def test_loss_at_the_grid_points_is_loss_bit_for_bit(request, model_name):
    model = request.getfixturevalue(model_name)
    loss = model.loss()
    at = model.loss_at(model.depths[:, None], model.ranges[None, :])
    assert at.shape == loss.shape and at.tobytes() == loss.tobytes()
    # Scalars give a float; the grid's last point, and a point given twice.
    assert isinstance(model.loss_at(model.depths[-1], model.ranges[-1]), float)
    assert model.loss_at(model.depths[-1], model.ranges[-1]) == loss[-1, -1]
    assert list(model.loss_at([model.depths[4]] * 2, model.ranges[9])) == [loss[4, 9]] * 2


def bilinear_loss(model, depths, ranges):
    """An independent reference: the field interpolated by numpy on each axis, then the loss."""
    field = model.field()  # (NZ, NR + 1), column n at range n DR
    z_grid = model.depths
    r_grid = np.concatenate([[0.0], model.ranges])
    out = []
    for z, r in zip(depths, ranges):
        column = np.array([np.interp(z, z_grid, field[:, n].real) + 1j * np.interp(z, z_grid, field[:, n].imag)
                           for n in range(field.shape[1])])
        u = np.interp(r, r_grid, column.real) + 1j * np.interp(r, r_grid, column.imag)
        out.append(10.0 * np.log10(r) - 10.0 * np.log10(abs(u) ** 2))
    return np.array(out)


def test_loss_at_between_grid_points_interpolates_the_field_bilinearly(small_model):
    rng = np.random.default_rng(7)
    depths = rng.uniform(small_model.depths[0], small_model.depths[-1], 40)
    ranges = rng.uniform(small_model.ranges[0], small_model.ranges[-1], 40)
    # The midpoint of a cell: the mean of its four corners' field, not of their losses.
    depths[0], ranges[0] = 0.5 * (small_model.depths[10] + small_model.depths[11]), \
        0.5 * (small_model.ranges[100] + small_model.ranges[101])
    got = small_model.loss_at(depths, ranges)
    np.testing.assert_allclose(got, bilinear_loss(small_model, depths, ranges), rtol=1e-12, atol=1e-10)
    corners = small_model.loss()[10:12, 100:102]
    assert got[0] != pytest.approx(corners.mean(), abs=1e-6)


@pytest.mark.parametrize("depths, ranges, message", [
    (1.9, 50.0, r"depths: 1.9 m is outside the grid's depth points, 2 m \(DZ\) to 120 m \(NZ DZ\)"),
    (120.5, 50.0, r"depths: 120.5 m is outside"),
    ([10.0, np.nan], 50.0, r"depths: nan m is outside"),
    (10.0, 9.0, r"ranges: 9 m is outside the grid's range steps, 10 m \(DR\) to 3000 m \(NR DR\)"),
    (10.0, [3000.0, 3000.1], r"ranges: 3000.1 m is outside"),
    (10.0, -np.inf, r"ranges: -inf m is outside"),
    ([1.0, 2.0], [10.0, 20.0, 30.0], r"depths of shape \(2,\) and ranges of shape \(3,\) do not broadcast"),
    ("deep", 10.0, r"depths: expected a real array"),
    (10.0, [1j], r"ranges: expected a real array of shape \(1,\), got dtype complex128"),
])
def test_loss_at_refuses_points_outside_the_grid(small_model, depths, ranges, message):
    with pytest.raises(ValueError, match=message):
        small_model.loss_at(depths, ranges)


# ---- warnings ------------------------------------------------------------------------------------

@pytest.mark.parametrize("changes, grid, text", [
    (dict(source_depth=130.0), (60, 2.0, 50, 10.0),
     r"^grid 60 x 2 m, 50 x 10 m: group 2 \(source depth\): 130 m is below the sea floor \(120 m\)"),
    (dict(source_depth=0.0), (60, 2.0, 50, 10.0), r"0 m is at or above the sea surface"),
    (dict(frequency=400.0), (60, 2.0, 50, 10.0), r"the grid is under-resolved above 187.5 Hz"),
    (dict(c0=1700.0), (60, 2.0, 50, 10.0), r"C0 = 1700 m/s is far from the profile's sound speeds"),
])
def test_the_programs_warnings_of_an_input_on_a_grid_are_pemarch_warnings(changes, grid, text):
    assert issubclass(pemarch.PemarchWarning, UserWarning)
    environment = small_environment(**changes)
    with pytest.warns(pemarch.PemarchWarning, match=text) as caught:
        model = pemarch.Model(environment, pemarch.Grid(*grid))
    assert [str(w.message) for w in caught] == list(model.warnings)
    assert caught[0].filename == __file__  # attributed to the line that made the model
    # A section and a band warn the same; the filter "error" makes the warning raise.
    with pytest.warns(pemarch.PemarchWarning, match=text):
        pemarch.Model(environment, pemarch.Grid(*grid), profile_ranges=[0.0, 100.0])
    with pytest.warns(pemarch.PemarchWarning, match=text):
        pemarch.Band(environment, [environment.frequency], pemarch.Grid(*grid))
    with warnings.catch_warnings():
        warnings.simplefilter("error", pemarch.PemarchWarning)
        with pytest.raises(pemarch.PemarchWarning, match=text):
            pemarch.Model(environment, pemarch.Grid(*grid))


def test_an_input_without_faults_warns_nothing(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        environment = pemarch.read_input(EXAMPLE_INPUT)
        model = pemarch.Model(small_environment(), pemarch.Grid(60, 2.0, 50, 10.0))
    assert model.warnings == () and environment.frequency == 100.0


def test_the_readers_warnings_are_pemarch_warnings_of_read_input(tmp_path):
    text = open(EXAMPLE_INPUT).read().replace("100.0          frequency (Hz)", "100.0  5 frequency (Hz)")
    path = tmp_path / "input.inp"
    path.write_text(text)
    with pytest.warns(pemarch.PemarchWarning,
                      match=re.escape(str(path)) + r": line 1, group 1 \(source frequency\): the remark \"5\""):
        environment = pemarch.read_input(path)
    assert environment == pemarch.read_input(EXAMPLE_INPUT)


def test_the_section_readers_warnings_are_pemarch_warnings_of_read_section(tmp_path):
    original = os.path.join(ROOT, "examples", "eddy_section.txt")
    text = open(original).read().replace("5000   4           range 2", "5000   4  7 range 2")
    path = tmp_path / "section.txt"
    path.write_text(text)
    with pytest.warns(pemarch.PemarchWarning, match=re.escape(str(path)) + r": line 7, .*the remark \"7\""):
        ranges, speeds = pemarch.read_section(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expected = pemarch.read_section(original)
    assert ranges.tobytes() == expected[0].tobytes() and speeds.tobytes() == expected[1].tobytes()


# ---- version -------------------------------------------------------------------------------------

def test_version_is_the_programs_and_the_projects():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        project = re.search(r"project\(pemarch VERSION (\S+)", f.read()).group(1)
    assert pemarch.__version__ == project
    binary = os.environ.get("PEMARCH_BINARY")
    if binary:
        out = subprocess.run([binary, "--version"], capture_output=True, text=True, check=True).stdout
        assert out == "pemarch %s\n" % pemarch.__version__


# ---- to_xarray -----------------------------------------------------------------------------------

def test_to_xarray_labels_the_grid_in_metres_and_the_loss_in_db(small_model):
    xarray = pytest.importorskip("xarray")
    loss = small_model.loss()
    da = small_model.to_xarray(loss)
    assert isinstance(da, xarray.DataArray) and da.dims == ("depth", "range")
    assert da.values.tobytes() == loss.tobytes()
    assert da.depth.values.tobytes() == small_model.depths.tobytes()
    assert da.range.values.tobytes() == small_model.ranges.tobytes()
    assert da.attrs["units"] == "dB" and da.depth.attrs["units"] == "m" and da.range.attrs["units"] == "m"
    assert da.depth.attrs["positive"] == "down"
    assert da.attrs["source_frequency_Hz"] == 100.0 and da.attrs["source_depth_m"] == 30.0
    # Selection by metres: the loss at 40 m depth and 1 km range.
    assert float(da.sel(depth=40.0, range=1000.0)) == loss[19, 99]
    kernel = small_model.to_xarray(small_model.sensitivity(([5], [100], [1.0])), name="sensitivity",
                                   units="s/m", long_name="dJ/dc")
    assert kernel.name == "sensitivity" and kernel.attrs["units"] == "s/m"
    with pytest.raises(ValueError, match=r"values: expected a real array of shape \(60, 300\)"):
        small_model.to_xarray(loss[:, :-1])


def test_to_xarray_round_trips_through_netcdf(small_model, tmp_path):
    xarray = pytest.importorskip("xarray")
    pytest.importorskip("netCDF4")
    da = small_model.to_xarray(small_model.loss())
    path = tmp_path / "loss.nc"
    da.to_netcdf(path, engine="netcdf4")
    with xarray.open_dataarray(path, engine="netcdf4") as back:
        assert back.identical(da)
        assert back.values.tobytes() == da.values.tobytes()
        assert back.depth.attrs["units"] == "m" and back.attrs["units"] == "dB"


def test_to_xarray_without_xarray_names_the_debian_package():
    code = ("import sys; sys.modules['xarray'] = None\n"
            "import pemarch\n"
            "m = pemarch.Model(pemarch.read_input(%r), pemarch.Grid(10, 2.0, 5, 10.0))\n"
            "try:\n    m.to_xarray(m.loss())\n"
            "except ImportError as e:\n    print(e)\n") % EXAMPLE_INPUT
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "python3-xarray" in out


# ---- the examples' figures -----------------------------------------------------------------------

EXAMPLES = os.path.join(ROOT, "examples")
FIGURES = {"invert_profile.py": "inversion.png", "invert_seabed.py": "seabed_inversion.png",
           "tomography.py": "tomography.png", "sensitivity.py": "sensitivity.png", "pulse.py": "pulse.png",
           "wedge.py": "wedge.png", "wide_angle.py": "wide_angle_example.png",
           "split_step.py": "split_step_example.png"}


def run_example(script, *args, cwd):
    environment = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], cwd=cwd,
                          capture_output=True, text=True, env=environment)


def test_an_example_writes_into_the_working_directory_or_out_and_never_into_docs(tmp_path):
    pytest.importorskip("scipy")
    pytest.importorskip("matplotlib")
    docs = os.path.join(ROOT, "docs", "seabed_inversion.png")
    before = os.stat(docs).st_mtime_ns
    reduced = ("--grid", "120", "2", "1000", "10", "--ranges", "2.5", "5", "10", "--maxiter", "3")
    first = run_example("invert_seabed.py", *reduced, cwd=tmp_path)
    assert first.returncode == 0, first.stderr
    assert (tmp_path / "seabed_inversion.png").stat().st_size > 0
    second = run_example("invert_seabed.py", *reduced, "--out", "figures/a", "--plot", "b.png", cwd=tmp_path)
    assert second.returncode == 0, second.stderr
    assert sorted(os.listdir(tmp_path)) == ["figures", "seabed_inversion.png"]
    assert os.listdir(tmp_path / "figures" / "a") == ["b.png"]
    assert os.stat(docs).st_mtime_ns == before


@pytest.mark.parametrize("script", sorted(FIGURES))
def test_docs_redraws_only_with_the_default_settings(script, tmp_path):
    pytest.importorskip("scipy")
    pytest.importorskip("matplotlib")
    help_text = run_example(script, "--help", cwd=tmp_path).stdout
    assert "--out DIR" in help_text and "docs/" + FIGURES[script] in help_text
    refused = run_example(script, "--docs", "--out", "elsewhere", cwd=tmp_path)
    assert refused.returncode == 2 and "drop --out" in refused.stderr
    assert os.listdir(tmp_path) == []
