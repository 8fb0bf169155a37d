"""The exact Helmholtz modes of tools/helmholtz_modes.py, and the march's narrow- and wide-angle
schemes against them on the shallow 250 Hz guide of tools/validate_wide_angle.py (reduced).

Run from the project root: /usr/bin/python3 -m unittest tests/python/test_wide_angle_validation.py
The march is the module `pemarch` from $PEMARCH_PYTHON_DIR; its tests are skipped without it. A
scheme the module lacks is marched by the tool's numpy step (checked here against the module).
"""

import os
import sys
import unittest
from dataclasses import replace

import numpy as np
from scipy.linalg import eigh_tridiagonal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import helmholtz_modes as hm  # noqa: E402
import pekeris as pk  # noqa: E402
import validate_wide_angle as vw  # noqa: E402

MODULE = vw.import_module(None)
SHALLOW = vw.CASES["shallow, 250 Hz, 100 m"]
LOSSLESS = replace(SHALLOW.wg, att_b=0.0)
SAND = pk.Waveguide(50.0, 120.0, c_b=1700.0, rho_b=1.9, att_b=0.5)
GRID = (0.1, 1.0)   # DZ, DR (m)

# scheme: (wide_angle, starting field, C0 m/s, bound on (median, 90th percentile) of
# |loss - exact modes| in dB at the receiver, 4.9-10.1 km, on GRID), the C0 the best of the tool's
# scan. Measured: n = None 2.42 / 13.94 at 1535 m/s; n = 1 1.25 / 2.03 at 1570 m/s; n = 1 started
# from the exact modes' own field (compensated for the empty half-space) 0.48 / 0.87 at 1500 m/s;
# with the self-starter, n = None 2.23 / 14.01 at 1535 m/s and n = 1 0.08 / 0.61 at 1500 m/s.
# The split-step Pade form of four terms from the modal start, limited by the depth grid: 0.32 / 1.52
# on GRID, 0.20 / 0.85 on 0.05 m x 1 m (the grid it is marched on here, an optional fifth entry), at
# its best C0 1530 m/s; within the aim of 0.3 / 1.5 dB for four terms. With the self-starter
# (where the module takes it for n >= 2) 0.28 / 1.25 on GRID at 1520 m/s (the aim as the bound).
MARCHES = {
    "n = None": (None, None, 1535.0, (2.6, 15.0)),
    "n = 1": (1, None, 1570.0, (1.4, 2.3)),
    "n = 1, modal start": (1, "modes", 1500.0, (0.55, 1.0)),
    'n = None, start="self"': (None, "self", 1535.0, (2.4, 15.0)),
    'n = 1, start="self"': (1, "self", 1500.0, (0.12, 0.8)),
    "n = 4, modal start": (4, "modes", 1530.0, (0.25, 1.05), (0.05, 1.0)),
    'n = 4, start="self"': (4, "self", 1520.0, (0.3, 1.4)),
}
# the deep guide (100 Hz, 1000 m), four terms from the self-starter on 0.25 m x 2 m at 1560 m/s:
# measured 0.05 / 0.13 dB, where n = 1 with the self-starter is 0.40 / 1.14 at its best C0
DEEP_SELF = (4, 1560.0, (0.25, 2.0), (0.08, 0.2))


def finite_difference_modes(wg, h, below=200.0):
    """Trapped modes of the lossless guide from the three-point form of rho (psi_z / rho)_z + k^2 psi
    = k_r^2 psi on [0, H + below] (psi = 0 at both ends, the interface a node with half-cell averages
    of 1/rho and k^2/rho): k_r and psi normalised by sum psi^2 / rho h = 1, on the nodes."""
    kw, kb = (k.real for k in hm.wavenumbers(wg))
    n = int(round((wg.depth + below) / h)) - 1
    z = np.arange(1, n + 1) * h
    zi = np.arange(0, n + 1) * h + h / 2       # cell midpoints
    inv_rho = np.where(zi < wg.depth, 1 / wg.rho_w, 1 / wg.rho_b)
    at_node = lambda w, b: np.where(np.isclose(z, wg.depth), (w + b) / 2, np.where(z < wg.depth, w, b))
    m = at_node(1 / wg.rho_w, 1 / wg.rho_b)
    k2 = at_node(kw ** 2 / wg.rho_w, kb ** 2 / wg.rho_b)
    diag = (k2 - (inv_rho[:-1] + inv_rho[1:]) / h ** 2) / m
    off = inv_rho[1:-1] / h ** 2 / np.sqrt(m[:-1] * m[1:])
    lam, vec = eigh_tridiagonal(diag, off, select="v", select_range=(kb ** 2, kw ** 2))
    order = np.argsort(-lam)
    psi = vec[:, order] / np.sqrt(m)[:, None] / np.sqrt(h)
    return np.sqrt(lam[order]), z, psi


class ExactModes(unittest.TestCase):

    def test_modes_solve_the_dispersion_relation_and_match_a_finite_difference_eigenproblem(self):
        for wg in (SHALLOW.wg, SAND, vw.CASES["deep, 100 Hz, 1000 m"].wg):
            m = hm.modes(wg)
            self.assertGreater(len(m), len(hm.modes(wg, beyond_critical=False)))
            self.assertTrue(np.all(np.abs(hm.condition(wg, m.gamma)) < 1e-10 * np.abs(m.gamma)))
            self.assertTrue(np.all(m.beta.real > 0) and np.all(m.k.imag > 0))
        # the lossless guide of the shallow case: the same modes from a finite-difference eigenproblem
        for wg in (LOSSLESS,):
            m = hm.modes(wg)
            # the interface condition in the shapes: (1/rho) psi_z continuous
            H, e = wg.depth, 1e-6
            dw = (m.shape([H])[0] - m.shape([H - e])[0]) / e / wg.rho_w
            db = (m.shape([H + e])[0] - m.shape([H])[0]) / e / wg.rho_b
            self.assertLess(np.max(np.abs(dw - db)), 1e-4 * np.max(np.abs(dw)))
            for h in (0.1, 0.05):
                k, z, psi = finite_difference_modes(wg, h)
                with self.subTest(wg.frequency, h=h):
                    self.assertEqual(len(k), len(m))
                    # second order: the worst relative error falls by 4 with h halved
                    err = np.max(np.abs(k - m.k.real) / m.k.real)   # measured 4.6e-6 at h = 0.1
                    self.assertLess(err, 5.5e-6 * (h / 0.1) ** 2)
                    for depth in (0.5 * H, H - 0.5, H + 10.0):
                        j = int(round(depth / h)) - 1
                        exact = m.shape([depth])[0].real
                        sign = np.sign(psi[j] * exact)
                        self.assertLess(np.max(np.abs(sign * psi[j] - exact)),
                                        2e-3 * (h / 0.1) ** 2 * np.max(np.abs(exact)))

    def test_narrow_angle_limit_is_the_pe_reference_and_the_point_source_its_envelope(self):
        # pekeris.py's depth-continuous PE modes project the Gaussian starter numerically: the same
        # gamma, and with the PE's wavenumbers the point source's envelope is its field
        pm, m = pk.continuous_modes(SAND), hm.modes(SAND, beyond_critical=False)
        self.assertEqual(len(m), len(pm))
        self.assertLess(np.max(np.abs(m.gamma - pm.gamma)), 1e-12)
        z, r = np.array([30.0, 120.0, 200.0]), np.array([1000.0, 5000.0, 20000.0])
        ref = pk.continuous_field(SAND, pm, z, r)
        self.assertLess(np.max(np.abs(hm.pe_envelope(m, z, r) / ref - 1)), 1e-9)
        # p/p0 = exp(i pi/4) u exp(i K0 r)/sqrt(r): the Hankel sum against the envelope of the
        # point source's amplitudes, whose difference is the Hankel function's next term ~1/(8 k r)
        for wg in (SAND, SHALLOW.wg):
            m = hm.modes(wg)
            r = np.arange(4900.0, 10100.1, 50.0)
            z = [wg.source_depth, 0.3 * wg.depth]
            u = hm.envelope(m, z, r, hm.point_source_amplitudes(m))
            p = hm.pressure(m, z, r)
            ratio = p / (np.exp(1j * np.pi / 4) * u * np.exp(1j * wg.K0 * r) / np.sqrt(r))
            with self.subTest(wg.frequency):
                self.assertLess(np.max(np.abs(ratio - 1)), 1 / (8 * m.k.real.min() * 4900) * 5)

    def test_the_modal_starting_field_in_the_water_holds_the_point_source_amplitudes(self):
        # the march's half-space starts empty: the water-only field's projections are the point
        # source's amplitudes, where the modes' own field cut at the interface holds 12 % less
        for case in vw.CASES.values():
            m = vw.modal_subset(case.wg)
            a = hm.point_source_amplitudes(m)
            start = hm.starter_amplitudes(m, lambda z: vw.modal_start(case.wg, z))
            cut = hm.starter_amplitudes(m, lambda z: hm.envelope(m, z, [0.0], a)[:, 0])
            with self.subTest(case.wg.depth):
                self.assertLess(np.max(np.abs(start / a - 1)), 1e-10)
                self.assertGreater(np.median(np.abs(cut / a - 1)), 0.1)

    def test_reciprocity_of_the_lossless_field_between_water_and_bottom(self):
        # rho(zs)^-1 p(z; zs) is symmetric: a source in the water heard in the bottom and back
        m = hm.modes(LOSSLESS)
        r = np.array([5000.0, 7000.0])
        there = hm.pressure(m, [110.0], r, zs=40.0)[0] * LOSSLESS.rho_w
        back = hm.pressure(m, [40.0], r, zs=110.0)[0] * LOSSLESS.rho_b
        self.assertLess(np.max(np.abs(there / back - 1)), 1e-12)

    def test_the_ranges_leave_the_continuous_spectrum_out(self):
        for case in vw.CASES.values():
            self.assertGreater(hm.continuous_spectrum_bound_db(case.wg, case.r_min), 100.0)

    def test_step_phase_error_falls_with_the_pade_order(self):
        # continuous in depth and small DR: narrow angle errs as X^2 (theta^4), n = 1 as X^3
        wg = replace(SHALLOW.wg, c0=1500.0)
        e0 = [abs(vw.phase_error_per_km(wg, t, 1e-4, 0.01, None)) for t in (5.0, 10.0)]
        e1 = [abs(vw.phase_error_per_km(wg, t, 1e-4, 0.01, 1)) for t in (5.0, 10.0)]
        self.assertAlmostEqual(np.log2(e0[1] / e0[0]), 4.0, delta=0.1)
        self.assertAlmostEqual(np.log2(e1[1] / e1[0]), 6.0, delta=0.15)
        self.assertLess(e1[1], e0[1] / 20)
        # n = 2 as X^5 (theta^10); below 10 degrees the depth grid's own error takes over
        e2 = [abs(vw.phase_error_per_km(wg, t, 1e-4, 0.01, 2)) for t in (10.0, 20.0)]
        self.assertAlmostEqual(np.log2(e2[1] / e2[0]), 10.0, delta=0.2)

    def test_pade_coefficients_are_the_one_term_scheme_and_the_propagators_approximant(self):
        K0 = SHALLOW.wg.K0
        for dr in (0.25, 1.0, 5.0):
            alpha, beta = vw.pade_coefficients(1, K0 * dr)
            a, b = vw.step_coefficients(1, K0, dr)
            self.assertLess(max(abs(alpha[0] - b), abs(beta[0] - a)), 1e-15)
        X = -np.linspace(0.0, 1.0, 41)
        for n in vw.PADE_TERMS:
            for dr in (1.0, 5.0):
                sigma = K0 * dr
                alpha, beta = vw.pade_coefficients(n, sigma)
                with self.subTest(n=n, dr=dr):
                    # a double-precision Toeplitz solve (condition ~1e8 at n = 8): 6e-9 measured
                    self.assertLess(np.max(np.abs(alpha - np.conj(beta))), 5e-8 * np.max(np.abs(beta)))
                    # each factor of modulus 1 on a lossless column
                    r = vw.step_factor(X, n, K0, dr)
                    self.assertLess(np.max(np.abs(np.abs(r) - 1)), 1e-9)
                    # the approximant agrees with the propagator to order X^(2n): its error
                    # falls by 2^(2n+1) with X halved near 0 (n = 8: at rounding below X = -0.3)
                    exact = lambda x: np.exp(1j * sigma * (np.sqrt(1 + x) - 1))
                    if n < 8:
                        x = np.array([-0.04, -0.02]) if n == 2 else np.array([-0.2, -0.1])
                        err = np.abs(vw.step_factor(x, n, K0, dr) - exact(x))
                        self.assertAlmostEqual(np.log2(err[0] / err[1]), 2 * n + 1, delta=0.7)
                    x = X[X >= -0.5]
                    self.assertLess(np.max(np.abs(vw.step_factor(x, n, K0, dr) - exact(x))),
                                    {2: 2e-2, 4: 5e-5, 8: 1e-10}[n])


@unittest.skipIf(MODULE is None, "the module pemarch is not on PEMARCH_PYTHON_DIR")
class MarchAgainstExactModes(unittest.TestCase):

    def test_numpy_step_is_the_modules_march(self):
        small = replace(SHALLOW, r_min=100.0, r_max=1500.0)
        for wa, start in ((None, None), (1, None), (1, "modes")):
            scheme = vw.Scheme("", wa, start)
            if vw.module_options(MODULE, scheme) is None:
                continue
            a = vw.receiver_loss(MODULE, small, 1530.0, 0.25, 2.0, scheme)
            b = vw.receiver_loss(None, small, 1530.0, 0.25, 2.0, scheme)
            with self.subTest(wide_angle=wa, start=start):
                self.assertEqual(a[2], "module")
                self.assertLess(np.max(np.abs(a[1] - b[1])), 1e-8)

    def test_march_meets_the_exact_modes_within_its_measured_accuracy(self):
        for name, (wa, start, c0, (med_bound, p90_bound), *grid) in MARCHES.items():
            got = vw.receiver_loss(MODULE, SHALLOW, c0, *(grid or [GRID])[0], vw.Scheme(name, wa, start))
            if got is None:  # a self-starter this build lacks
                continue
            r, loss, source = got
            med, p90 = vw.stats(loss, hm.loss_db(hm.modes(SHALLOW.wg), [SHALLOW.receiver], r)[0])
            with self.subTest(name, median=med, p90=p90, march=source):
                self.assertLessEqual(med, med_bound)
                self.assertLessEqual(p90, p90_bound)

    def test_four_pade_terms_from_the_self_starter_meet_the_deep_guides_modes(self):
        deep = vw.CASES["deep, 100 Hz, 1000 m"]
        wa, c0, grid, (med_bound, p90_bound) = DEEP_SELF
        got = vw.receiver_loss(MODULE, deep, c0, *grid, vw.Scheme("", wa, "self"))
        if got is None:
            self.skipTest("this build's module has no self-starter for the split-step form")
        r, loss, _ = got
        med, p90 = vw.stats(loss, hm.loss_db(hm.modes(deep.wg), [deep.receiver], r)[0])
        self.assertLessEqual(med, med_bound)
        self.assertLessEqual(p90, p90_bound)


if __name__ == "__main__":
    unittest.main()
