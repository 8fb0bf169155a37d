"""The wide-angle option through the Python module: its keywords (ValueError and TypeError for invalid
ones, pickling), a given starting field, and its physics against independent references: a tilted
beam in uniform water against the exact one-way propagator (the Fourier transform in depth), the
matched bottom's transparency against a grid deep enough to have no bottom, and the stability of a
long march."""
import pickle

import numpy as np
import pytest

from module_fixtures import uniform

try:
    import pemarch
except ImportError:  # unittest discovery without the module
    pemarch = None

pytestmark = [
    pytest.mark.skipif(pemarch is None, reason="the module pemarch is not on PYTHONPATH"),
    # the uniform profile reaches deeper than each grid's floor, which the model warns of
    pytest.mark.filterwarnings("ignore::pemarch.PemarchWarning"),
]


def test_keywords_properties_and_pickles():
    env = uniform(source=100.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 4.0, 50, 20.0)
    plain, wide = pemarch.Model(env, grid), pemarch.Model(env, grid, wide_angle=1)
    assert plain.wide_angle is None and wide.wide_angle == 1 and wide.start is None
    assert np.array_equal(pemarch.Model(env, grid, wide_angle=0).loss(), plain.loss())
    assert not np.array_equal(wide.loss(), plain.loss())
    start = plain.field()[:, 0] * (0.5 - 2.0j)
    given = pemarch.Model(env, grid, wide_angle=1, start=start)
    assert np.array_equal(given.start, start) and given.start is not given.start
    for m in (wide, given):
        again = pickle.loads(pickle.dumps(m))
        assert again.wide_angle == 1
        assert np.array_equal(again.loss(), m.loss())
    # a real array is a field with zero imaginary parts; the Gaussian given is the Gaussian's bits
    assert np.array_equal(pemarch.Model(env, grid, start=plain.field()[:, 0].real).loss(), plain.loss())


@pytest.mark.parametrize(
    "kwargs, error, words",
    [
        ({"wide_angle": 9}, ValueError, "wide_angle is 9"),
        ({"wide_angle": -1}, ValueError, "wide_angle is -1"),
        ({"wide_angle": "1"}, TypeError, "wide_angle must be None or an integer"),
        ({"wide_angle": True}, TypeError, "wide_angle must be None or an integer"),
        ({"start": np.ones(59)}, ValueError, "start_field has 59 values; expected 60"),
        ({"start": np.ones((60, 1))}, ValueError, "start has 2 dimensions"),
        ({"start": np.full(60, np.nan)}, ValueError, "start_field value 0 (depth point 1)"),
        ({"start": "gauss"}, ValueError, "start is 'gauss'"),
        ({"start": object()}, TypeError, "start must be None or a complex (NZ,) array"),
    ],
)
def test_invalid_arguments_are_refused_naming_them(kwargs, error, words):
    with pytest.raises(error) as raised:
        pemarch.Model(uniform(), pemarch.Grid(60, 4.0, 50, 20.0), **kwargs)
    assert words in str(raised.value)


def test_bottom_gradient_is_the_transpose_of_the_bottom_tangent():
    m = pemarch.Model(uniform(source=100.0, bottom=(1650.0, 1.8, 0.5)), pemarch.Grid(60, 4.0, 50, 20.0),
                      wide_angle=1)
    seed = np.random.default_rng(4).standard_normal((60, 50))
    gradient = m.bottom_gradient(seed)
    for d in ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)):
        assert np.sum(m.bottom_tangent(d) * seed) == pytest.approx(np.dot(gradient, d), rel=1e-10)


def beam_errors(angle_deg, nz=2048, dz=1.0, steps=200, dr=5.0, frequency=100.0):
    """Relative L2 error after steps x dr of a Gaussian beam tilted by angle_deg, for the narrow and the
    wide-angle march, against the exact one-way propagator exp(i (sqrt(K0^2 - kz^2) - K0) r) applied
    in the Fourier domain (the beam stays far from the surface and the bottom)."""
    k0 = 2.0 * np.pi * frequency / 1500.0
    z = dz * np.arange(1, nz + 1)
    u0 = np.exp(-(((z - 800.0) / 60.0) ** 2)) * np.exp(1j * k0 * np.sin(np.radians(angle_deg)) * z)
    kz = 2.0 * np.pi * np.fft.fftfreq(nz, dz)
    kx = np.sqrt((k0 ** 2 - kz ** 2).astype(complex))
    exact = np.fft.ifft(np.fft.fft(u0) * np.exp(1j * (kx - k0) * steps * dr))
    errors = []
    for wide in (None, 1):
        m = pemarch.Model(uniform(frequency), pemarch.Grid(nz, dz, steps, dr), wide_angle=wide, start=u0)
        u = m.field()[:, steps]
        errors.append(np.linalg.norm(u - exact) / np.linalg.norm(exact))
    return errors


@pytest.mark.parametrize("angle, wide_bound, gain", [(10.0, 0.015, 8.0), (20.0, 0.2, 5.0)])
def test_tilted_beam_against_the_exact_one_way_propagator(angle, wide_bound, gain):
    # measured: 10 degrees narrow 0.093, wide 0.0080; 20 degrees narrow 0.93, wide 0.140
    narrow, wide = beam_errors(angle)
    assert wide < wide_bound
    assert narrow > gain * wide


def test_matched_bottom_is_as_transparent_as_the_narrow_angle_boundary():
    # The field of the top 100 m over 2 km against a grid 8 times deeper, whose bottom the steep
    # paths do not reach and return from within the range: what differs is the boundary's reflection.
    # measured at 250 Hz: narrow 0.051, wide 0.050.
    env = uniform(250.0, 50.0)
    diffs = []
    for wide in (None, 1):
        short = pemarch.Model(env, pemarch.Grid(100, 1.0, 400, 5.0), wide_angle=wide).field()
        deep = pemarch.Model(env, pemarch.Grid(800, 1.0, 400, 5.0), wide_angle=wide).field()[:100]
        diffs.append(np.abs(short - deep).max() / np.abs(deep).max())
    narrow, wide = diffs
    assert wide < 0.06
    assert wide < 1.05 * narrow


def test_long_march_over_a_lossy_bottom_does_not_grow():
    # 20000 steps (100 km) of 5 m over a sand bottom: the largest |u|^2 over depth decays, never grows.
    env = uniform(50.0, 30.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 1.0, 20000, 5.0)
    m = pemarch.Model(env, grid, wide_angle=1)
    loss = m.losses(m.profile[None, :])[0]
    r = grid.range_step * np.arange(1, grid.range_steps + 1)
    power = (r * 10.0 ** (-loss / 10.0)).max(axis=0)
    blocks = power[: 20 * (len(power) // 20)].reshape(20, -1).max(axis=1)
    assert np.all(np.isfinite(power))
    assert np.all(np.diff(blocks) <= 1e-12 * blocks[0])


def test_band_passes_the_option_to_every_model():
    env = uniform(source=100.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 4.0, 50, 20.0)
    band = pemarch.Band(env, [40.0, 55.0], grid, wide_angle=1)
    for k, f in enumerate((40.0, 55.0)):
        alone = pemarch.Model(env.replace(frequency=f), grid, wide_angle=1)
        assert np.array_equal(band.loss()[k], alone.loss())
    with pytest.raises(TypeError, match="start"):
        pemarch.Band(env, [40.0], grid, start=np.ones(60))


def near_bottom_levels(start, wide_angle, steps=(1.0, 2.5, 5.0), dz=0.5):
    """The loss (dB, of the intensity averaged over 2-4 km) 0.5 m above the floor for a source 0.5 m
    above it: 250 Hz, 100 m of 1500 m/s water over 1590 m/s, density 1.2, 0.5 dB per wavelength,
    for each range step."""
    env = pemarch.Environment(250.0, 99.5, 1500.0, [0.0, 100.0], [1500.0, 1500.0], 1.0, 0.0, 1590.0, 1.2, 0.5)
    levels = []
    for dr in steps:
        nr, nz = int(round(4000.0 / dr)), int(round(100.0 / dz))
        loss = pemarch.Model(env, pemarch.Grid(nz, dz, nr, dr), wide_angle=wide_angle, start=start).loss()
        r = dr * np.arange(1, nr + 1)
        levels.append(-10.0 * np.log10(np.mean(10.0 ** (-loss[int(round(99.5 / dz)) - 1, r >= 2000.0] / 10.0))))
    return np.array(levels)


@pytest.mark.parametrize("wide_angle", [None, 1])
def test_self_starter_near_the_floor_does_not_depend_on_the_range_step(wide_angle):
    # measured spread over the three steps: Gaussian 1.77 (narrow) and 1.87 dB (wide); self-starter
    # 0.051 and 0.085 dB
    assert np.ptp(near_bottom_levels("self", wide_angle)) < 0.2
    assert np.ptp(near_bottom_levels(None, wide_angle)) > 1.0


@pytest.mark.parametrize("wide_angle", [None, 1])
def test_self_starter_derivatives_include_the_starters_dependence_on_the_profile(wide_angle):
    env = pemarch.Environment(120.0, 40.0, 1500.0, [0.0, 60.0, 120.0], [1510.0, 1490.0, 1495.0], 1.0, 0.05,
                              1650.0, 1.8, 0.5)
    m = pemarch.Model(env, pemarch.Grid(120, 1.0, 300, 10.0), wide_angle=wide_angle, start="self")
    assert m.start == "self"
    c = m.profile
    rng = np.random.default_rng(2)
    d = rng.standard_normal(c.shape)
    loss = m.loss()
    seed = rng.standard_normal(loss.shape) * (loss < 100.0)
    tangent, gradient = m.tangent(d), m.gradient(seed)
    assert np.sum(tangent * seed) == pytest.approx(np.dot(gradient, d), rel=1e-10)
    h = 1e-4
    central = (np.sum(m.loss(c + h * d) * seed) - np.sum(m.loss(c - h * d) * seed)) / (2.0 * h)
    assert central == pytest.approx(np.dot(gradient, d), rel=1e-6)
    # the starter moves with the profile: the field at range 0 is the profile's
    assert not np.array_equal(m.field(c + 1.0)[:, 0], m.field(c)[:, 0])
    # batches of gradients are the single calls, and checkpoints give the whole trajectory's bits
    both = m.gradients(np.stack([seed, 2.0 * seed]))
    assert np.array_equal(both[0], m.gradient(seed))
    limited = pemarch.Model(env, m.grid, wide_angle=wide_angle, start="self",
                            memory_limit=0.5 * pemarch.model_bytes(m.grid))
    assert limited.stretch_steps > 0
    assert np.array_equal(limited.loss(), loss)
    assert np.array_equal(limited.tangent(d), tangent)
    assert np.array_equal(limited.gradient(seed), gradient)
    assert pickle.loads(pickle.dumps(m)).start == "self"


@pytest.mark.parametrize(
    "kwargs, call, words",
    [
        ({"profile_ranges": [0.0, 1000.0]}, None, "range-independent"),
        ({"seafloor": np.array([[0.0, 100.0]])}, None, "seafloor"),
        ({}, "losses", "losses is not available for a model with start self"),
        ({}, "sensitivity", "sensitivity is not available"),
        ({}, "bottom_gradient", "bottom_gradient is not available"),
    ],
)
def test_self_starter_refusals(kwargs, call, words):
    env = uniform(source=100.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 4.0, 50, 20.0)
    with pytest.raises(ValueError) as raised:
        m = pemarch.Model(env, grid, start="self", **kwargs)
        if call == "losses":
            m.losses(m.profile[None, :])
        elif call is not None:
            getattr(m, call)(np.ones((60, 50)))
    assert words in str(raised.value)
    with pytest.raises(ValueError, match="start self: "):
        pemarch.Model(uniform(source=300.0), grid, start="self")  # below the floor at 240 m
