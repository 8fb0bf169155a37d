"""The march against normal-mode theory in Pekeris waveguides (tools/validate.py, reduced).

Run from the project root: /usr/bin/python3 -m unittest tests/python/validation_pekeris.py
The march is the module `pemarch` from $PEMARCH_PYTHON_DIR when it imports, else the program
$PEMARCH_BINARY (default build/pemarch). The tolerances are the figures measured with the 1 m x 5 m
grid (docs/accuracy.md) with a margin; reference 1 must be met to a few hundredths of a dB,
reference 2 within the grid's measured discretisation error.
"""

import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import pekeris as pk  # noqa: E402
import validate as v  # noqa: E402

PROGRAM = os.environ.get("PEMARCH_BINARY", os.path.join(ROOT, "build", "pemarch"))
MODULE = v.import_module(os.environ.get("PEMARCH_PYTHON_DIR"))

# name: (tolerance of march - reference 1, bound of march - reference 2), each as
# (median, 90th percentile) of |loss difference| in dB over every depth point and 5-20 km.
# Measured: sand 25 Hz 0.0007 / 0.049 and 0.628 / 2.223; silt 50 Hz 0.011 / 0.247 and 0.299 / 1.052.
CASES = {
    "sand 25 Hz, source 30 m": ((0.005, 0.10), (0.70, 2.45)),
    "silt 50 Hz, source 200 m": ((0.025, 0.40), (0.33, 1.16)),
}
MATCHED = pk.Waveguide(100.0, 120.0, c_b=1500.0, rho_b=1.0, att_b=0.0)
RUNS = {}


def setUpModule():
    waveguides = {name: v.CASES[name] for name in CASES}
    waveguides["matched"] = MATCHED
    with ThreadPoolExecutor(max_workers=len(waveguides)) as pool:
        futures = {name: pool.submit(v.run_march, wg, PROGRAM, MODULE)
                   for name, wg in waveguides.items()}
        for name, f in futures.items():
            RUNS[name] = (waveguides[name], f.result())


class MarchAgainstModes(unittest.TestCase):
    """The march's loss against the two modal references, per waveguide."""

    def test_march_meets_the_modes_of_its_own_operator(self):
        for name, ((tol_med, tol_p90), _) in CASES.items():
            wg, run = RUNS[name]
            ref1, _, _, m1, _ = v.references(wg, run.steps)
            med, p90 = v.stats(run.loss, ref1, run.ranges)
            with self.subTest(name, median=med, p90=p90, modes=len(m1)):
                self.assertGreaterEqual(len(m1), 4)
                self.assertLessEqual(med, tol_med)
                self.assertLessEqual(p90, tol_p90)

    def test_march_meets_the_continuous_modes_within_the_discretisation_error(self):
        for name, (_, (bound_med, bound_p90)) in CASES.items():
            wg, run = RUNS[name]
            ref1, ref2, _, _, _ = v.references(wg, run.steps)
            med, p90 = v.stats(run.loss, ref2, run.ranges)
            grid_med, grid_p90 = v.stats(ref1, ref2, run.ranges)
            with self.subTest(name, median=med, p90=p90, grid=(grid_med, grid_p90)):
                self.assertLessEqual(med, bound_med)
                self.assertLessEqual(p90, bound_p90)
                # the departure is the grid's: reference 1 departs from reference 2 as much
                self.assertLess(abs(med - grid_med), 0.15 * grid_med)

    def test_reimplemented_step_writes_the_programs_loss(self):
        # the numpy march (used for the deep-water and beam references) is the same scheme
        for name, (wg, run) in RUNS.items():
            u = pk.march(wg, v.NZ, v.DZ, v.NR, v.DR, keep_every=v.SAVE_EVERY)
            err = np.max(np.abs(pk.loss_db(u, run.ranges) - run.loss))
            with self.subTest(name, max_difference_db=err):
                self.assertLess(err, 1e-7)


class Transparency(unittest.TestCase):
    """A bottom equal to the water must send (almost) nothing back."""

    def test_march_against_the_same_scheme_in_deep_water(self):
        wg, run = RUNS["matched"]
        ud = v.deep_march(wg, v.NR, pk.starting_field(wg, run.depths), extra=v.POINT_EXTRA,
                          keep_every=v.SAVE_EVERY)
        med, p90 = v.stats(run.loss, pk.loss_db(ud, run.ranges), run.ranges)
        # measured: 0.063 / 0.244 dB
        with self.subTest(median=med, p90=p90):
            self.assertLessEqual(med, 0.12)
            self.assertLessEqual(p90, 0.45)

    def test_beams_reflect_as_the_discrete_plane_wave_theory_says(self):
        # steady reflection of the boundary relation for a discrete plane wave, averaged over
        # each beam's spectrum, against beams marched with and without the deep water
        for angle in (5.0, 20.0, 45.0):
            marched, floor, predicted = v.beam_reflection(MATCHED, angle)
            with self.subTest(angle=angle, marched=marched, predicted=predicted):
                self.assertLess(abs(marched - predicted), 0.5)
                self.assertLess(floor, marched - 30.0)


class References(unittest.TestCase):
    """The modal references themselves: eigenproblem, orthogonality, convergence."""

    WG = pk.Waveguide(50.0, 120.0, c_b=1700.0, rho_b=1.9, att_b=0.5)

    def test_discrete_modes_solve_the_closed_operator_and_are_orthogonal(self):
        wg = self.WG
        m = pk.discrete_modes(wg)
        nz = m.nz
        o = 1j / (2.0 * wg.K0)
        z = np.arange(1, nz) * 1.0
        phi = np.sin(np.outer(z, m.gamma))
        B = pk.discrete_B(wg, m.mu, 1.0)
        g = o / (1.0 - B)
        for k in range(len(m)):
            M = (np.diag(np.full(nz - 1, wg.A - 2 * o)) + np.diag(np.full(nz - 2, o), 1)
                 + np.diag(np.full(nz - 2, o), -1))
            M[-1, -1] += g[k]
            res = np.linalg.norm(M @ phi[:, k] - m.mu[k] * phi[:, k]) / np.linalg.norm(phi[:, k])
            self.assertLess(res, 1e-12 * abs(m.mu[k]) + 1e-15)
        for j in range(len(m)):
            for k in range(j + 1, len(m)):
                w = (g[j] - g[k]) / (m.mu[j] - m.mu[k])
                dot = phi[:, j] @ phi[:, k] - w * phi[-1, j] * phi[-1, k]
                self.assertLess(abs(dot), 1e-9 * np.sqrt(abs(phi[:, j] @ phi[:, j])
                                                         * abs(phi[:, k] @ phi[:, k])))

    def test_discrete_modes_converge_to_the_continuous_ones_at_first_order(self):
        # the one-sided boundary relation is first order in dz; the interior is second order
        mc = v.mode_convergence(self.WG)
        for order in mc["order"][1:]:
            self.assertGreater(order, 0.9)
            self.assertLess(order, 1.1)


if __name__ == "__main__":
    unittest.main()
