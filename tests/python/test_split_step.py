"""The split-step Padé option (wide_angle = 2..8) through the Python module, against independent
references: a tilted beam in uniform water against the exact one-way propagator of the depth
operator (the Fourier transform in depth), whose error falls steeply with the number of terms;
the matched bottom's transparency against a grid deep enough to have no bottom; the stability of
a long march; and its keywords (pickling, a given start, refusals)."""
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


def beam_error(angle_deg, terms, nz=2048, dz=1.0, steps=100, dr=5.0, frequency=100.0):
    """Relative L2 error after steps x dr of a Gaussian beam tilted by angle_deg against the exact
    one-way propagator of the march's own depth operator, exp(i K0 r (sqrt(1 + X) - 1)) applied in the
    Fourier domain with X = (2 cos(kz DZ) - 2)/(K0 DZ)^2, the three-point operator's value for
    exp(i kz z) (the beam stays far from the surface and the bottom). It measures the range step's
    rational approximation alone; the depth grid's own error is the same for every scheme."""
    k0 = 2.0 * np.pi * frequency / 1500.0
    z = dz * np.arange(1, nz + 1)
    u0 = np.exp(-(((z - 800.0) / 60.0) ** 2)) * np.exp(1j * k0 * np.sin(np.radians(angle_deg)) * z)
    kz = 2.0 * np.pi * np.fft.fftfreq(nz, dz)
    x = (2.0 * np.cos(kz * dz) - 2.0) / (k0 * dz) ** 2
    exact = np.fft.ifft(np.fft.fft(u0) * np.exp(1j * k0 * steps * dr * (np.sqrt((1.0 + x).astype(complex)) - 1.0)))
    m = pemarch.Model(uniform(frequency), pemarch.Grid(nz, dz, steps, dr), wide_angle=terms, start=u0)
    u = m.field()[:, steps]
    return np.linalg.norm(u - exact) / np.linalg.norm(exact)


# measured, 500 m at 100 Hz, 1 m x 5 m: 20 degrees n = 1 0.044, 2 1.2e-4, 4 1.6e-9, 8 1.2e-13;
# 40 degrees n = 2 0.059, 4 8.2e-5, 8 2.6e-7
@pytest.mark.parametrize(
    "angle, bounds", [(20.0, {1: 0.06, 2: 2e-4, 4: 1e-8, 8: 1e-12}), (40.0, {2: 0.08, 4: 2e-4, 8: 1e-6})]
)
def test_tilted_beam_against_the_exact_one_way_propagator(angle, bounds):
    errors = {terms: beam_error(angle, terms) for terms in bounds}
    for terms, bound in bounds.items():
        assert errors[terms] < bound, (terms, errors)


def test_matched_bottom_is_as_transparent_as_the_one_term_boundary():
    # The field of the top 100 m over 2 km against a grid 8 times deeper, whose bottom the steep
    # paths do not reach and return from within the range: what differs is the boundary's reflection.
    env = uniform(250.0, 50.0)
    diffs = {}
    for terms in (1, 2, 4):
        short = pemarch.Model(env, pemarch.Grid(100, 1.0, 400, 5.0), wide_angle=terms).field()
        deep = pemarch.Model(env, pemarch.Grid(800, 1.0, 400, 5.0), wide_angle=terms).field()[:100]
        diffs[terms] = np.abs(short - deep).max() / np.abs(deep).max()
    for terms in (2, 4):
        assert diffs[terms] < 0.06, diffs
        assert diffs[terms] < 1.1 * diffs[1], diffs


def reflection_db(theta, terms, frequency=250.0):
    """A Gaussian beam (centre 100 m, width 15 m) tilted theta down towards a matched bottom at
    200 m: the largest norm over range of the difference of the top 200 m from a grid 1300 m deep
    (whose own bottom the beam does not reach and return from in the range), over the start's
    norm, in dB."""
    k0 = 2.0 * np.pi * frequency / 1500.0
    steps = min(4000, int(np.ceil(260.0 / np.tan(np.radians(theta)) / 5.0)))
    fields = []
    for nz in (200, 1300):
        z = np.arange(1, nz + 1) * 1.0
        u0 = np.exp(-(((z - 100.0) / 15.0) ** 2)) * np.exp(1j * k0 * np.sin(np.radians(theta)) * z)
        m = pemarch.Model(uniform(frequency, 100.0), pemarch.Grid(nz, 1.0, steps, 5.0), wide_angle=terms, start=u0)
        fields.append(m.field()[:200])
    d = np.linalg.norm(fields[0] - fields[1], axis=0).max() / np.linalg.norm(fields[1][:, 0])
    return 20.0 * np.log10(d)


# measured, every n alike: -31.2 dB at 5 degrees, -20.8 at 20, -15.4 at 40 (the one-sided interface
# difference's reflection, the same for the narrow-angle boundary)
@pytest.mark.parametrize("theta, bound", [(5.0, -30.0), (20.0, -20.0), (40.0, -15.0)])
def test_plane_wave_reflection_is_the_narrow_angle_boundarys(theta, bound):
    narrow, four = reflection_db(theta, None), reflection_db(theta, 4)
    assert four < bound
    assert abs(four - narrow) < 0.5


def test_long_march_over_a_lossy_bottom_does_not_grow():
    # 6000 steps (30 km) of 5 m over a sand bottom: the largest |u|^2 over depth decays, never grows.
    env = uniform(50.0, 30.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 1.0, 6000, 5.0)
    m = pemarch.Model(env, grid, wide_angle=4)
    loss = m.loss()
    r = grid.range_step * np.arange(1, grid.range_steps + 1)
    power = (r * 10.0 ** (-loss / 10.0)).max(axis=0)
    blocks = power[: 20 * (len(power) // 20)].reshape(20, -1).max(axis=1)
    assert np.all(np.isfinite(power))
    assert np.all(np.diff(blocks) <= 1e-12 * blocks[0])


def test_keywords_pickles_and_a_given_start():
    env = uniform(source=100.0, bottom=(1650.0, 1.8, 0.5))
    grid = pemarch.Grid(60, 4.0, 50, 20.0)
    plain, four = pemarch.Model(env, grid), pemarch.Model(env, grid, wide_angle=4)
    assert four.wide_angle == 4
    assert not np.array_equal(four.loss(), pemarch.Model(env, grid, wide_angle=1).loss())
    again = pickle.loads(pickle.dumps(four))
    assert again.wide_angle == 4 and np.array_equal(again.loss(), four.loss())
    # the Gaussian given is the Gaussian's bits; the march is linear in its start
    start = plain.field()[:, 0]
    given = pemarch.Model(env, grid, wide_angle=4, start=start)
    assert np.array_equal(given.loss(), four.loss())
    scaled = pemarch.Model(env, grid, wide_angle=4, start=(0.5 - 2.0j) * start)
    assert np.allclose(scaled.field(), (0.5 - 2.0j) * four.field(), rtol=1e-12, atol=1e-14)
    band = pemarch.Band(env, [40.0, 55.0], grid, wide_angle=3)
    assert np.array_equal(band.loss()[1], pemarch.Model(env.replace(frequency=55.0), grid, wide_angle=3).loss())


@pytest.mark.parametrize(
    "kwargs, words",
    [
        ({"wide_angle": 4, "boundary_terms": 16}, "wide_angle 4 takes the exact boundary convolution"),
        ({"wide_angle": 2, "start": "self", "profile_ranges": [0.0, 1000.0]}, "start self takes a range-independent"),
        ({"wide_angle": 4, "start": "self"}, "start self: self-starter: the source depth ZS = 400"),
        ({"wide_angle": 8, "memory_limit": 1e6}, "wide_angle 8 keeps the whole trajectory"),
    ],
)
def test_what_the_form_does_not_combine_with_is_refused(kwargs, words):
    with pytest.raises(ValueError) as raised:
        pemarch.Model(uniform(), pemarch.Grid(60, 4.0, 50, 20.0), **kwargs)
    assert words in str(raised.value)


def test_self_starter_near_the_floor_does_not_depend_on_the_range_step():
    from test_wide_angle import near_bottom_levels

    # measured (4 terms): self-starter 61.195 dB at every step, spread 1e-4 dB; Gaussian 64.24,
    # 63.99, 63.58 dB; the (1,1) scheme's self-starter 61.19 dB at DR 1 m
    levels = near_bottom_levels("self", 4)
    assert np.ptp(levels) < 0.2
    assert np.ptp(near_bottom_levels(None, 4)) > 0.5
    assert abs(levels[0] - near_bottom_levels("self", 1, steps=(1.0,))[0]) < 0.1


@pytest.mark.parametrize("terms", [2, 4])
def test_self_starter_derivatives_include_the_starters_dependence_on_the_profile(terms):
    env = pemarch.Environment(120.0, 118.0, 1500.0, [0.0, 60.0, 120.0], [1510.0, 1490.0, 1495.0], 1.0, 0.05,
                              1650.0, 1.8, 0.5)
    m = pemarch.Model(env, pemarch.Grid(120, 1.0, 300, 10.0), wide_angle=terms, start="self")
    assert m.start == "self" and m.wide_angle == terms
    c = m.profile
    rng = np.random.default_rng(4)
    d = rng.standard_normal(c.shape)
    loss = m.loss()
    seed = rng.standard_normal(loss.shape) * (loss < 100.0)
    tangent, gradient = m.tangent(d), m.gradient(seed)
    assert np.sum(tangent * seed) == pytest.approx(np.dot(gradient, d), rel=1e-10)
    h = 1e-4
    central = (np.sum(m.loss(c + h * d) * seed) - np.sum(m.loss(c - h * d) * seed)) / (2.0 * h)
    assert central == pytest.approx(np.dot(gradient, d), rel=1e-6)
    # the start is the profile's starter
    assert not np.array_equal(m.field(c + 1.0)[:, 0], m.field(c)[:, 0])
    again = pickle.loads(pickle.dumps(m))
    assert again.start == "self" and np.array_equal(again.loss(), loss)
    with pytest.raises(ValueError, match="sensitivity is not available for a model with start self"):
        m.sensitivity(seed)
