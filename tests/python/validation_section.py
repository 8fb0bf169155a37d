"""The march over range-dependent sections against normal-mode references
(tools/validate_section.py, reduced).

Run from the project root: /usr/bin/python3 -m unittest tests/python/validation_section.py
with the module `pemarch` from $PEMARCH_PYTHON_DIR (sections need the module; without it the
tests are skipped). The tolerances are the figures measured on the 1 m x 5 m grid
(docs/validation_section.md) with a margin.
"""

import os
import sys
import unittest

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

import pekeris as pk  # noqa: E402
import section as sc  # noqa: E402
import validate as v  # noqa: E402
import validate_section as vs  # noqa: E402

MODULE = v.import_module(os.environ.get("PEMARCH_PYTHON_DIR"))

# case: tolerance of (median, 90th percentile) |loss difference| (dB), march - reference: the
# adiabatic sum and the coupled modes of every step for a slow section, mode matching for a step.
# Measured: slow 25 Hz 0.0032 / 0.074 and 0.0019 / 0.074, 50 Hz 0.0079 / 0.092 and
# 0.0041 / 0.090; step 25 Hz 0.0012 / 0.017, 50 Hz 0.0029 / 0.026. Profiles applied one range
# step late (profile_ranges shifted by DR) measure 0.0071 and 0.0105 at 50 Hz.
CASES = {
    vs.Case(25.0, 30.0, -10.0, "slow"): ((0.008, 0.12), (0.003, 0.11)),
    vs.Case(50.0, 120.0, -10.0, "slow"): ((0.02, 0.15), (0.006, 0.13)),
    vs.Case(25.0, 30.0, -10.0, "step"): ((0.004, 0.04), None),
    vs.Case(50.0, 120.0, -10.0, "step"): ((0.008, 0.06), None),
}
RESULTS = {}


def setUpModule():
    if MODULE is None:
        raise unittest.SkipTest("the module pemarch is not importable: sections need it")
    for case in CASES:
        RESULTS[case] = vs.run_case(MODULE, case)


class SectionAgainstModes(unittest.TestCase):
    """The section's loss against the modes of the march's depth operator of its profiles."""

    def test_a_slowly_varying_section_meets_the_adiabatic_sum_and_the_coupled_modes(self):
        for case, ((tol_med, tol_p90), coupled_tol) in CASES.items():
            if case.kind != "slow":
                continue
            tol_cmed, tol_cp90 = coupled_tol
            res = RESULTS[case]
            med, p90 = res["section"]
            cmed, cp90 = res["coupled"]
            with self.subTest(case.name, adiabatic=(med, p90), coupled=(cmed, cp90),
                              floor=res["flat"], frozen=res["frozen"]):
                self.assertTrue(res["refs"]["tracked"])
                self.assertLessEqual(med, tol_med)
                self.assertLessEqual(p90, tol_p90)
                self.assertLessEqual(cmed, tol_cmed)
                self.assertLessEqual(cp90, tol_cp90)
                # with the coupling the march is within a small part of the range-independent
                # floor (the continuous spectrum near the source)
                self.assertLess(cmed, 1.6 * res["flat"][0])
                # the range dependence is resolved: the first profile's modes miss by decibels
                self.assertGreater(res["frozen"][0], 50.0 * med)

    def test_a_step_meets_mode_matching_and_not_the_uncoupled_modes(self):
        for case, ((tol_med, tol_p90), _) in CASES.items():
            if case.kind != "step":
                continue
            res = RESULTS[case]
            med, p90 = res["section"]
            with self.subTest(case.name, median=med, p90=p90, uncoupled=res["uncoupled"]):
                self.assertLessEqual(med, tol_med)
                self.assertLessEqual(p90, tol_p90)
                self.assertGreater(res["uncoupled"][0], 20.0 * med)
                # the narrow-angle equation carries the field across; the flux-normalised
                # (energy-conserving) matching differs by a nearly uniform few hundredths of a dB
                self.assertGreater(res["flux"][0], 5.0 * med)
                self.assertLess(res["flux_vs_ref"][0], 0.05)


class References(unittest.TestCase):
    """The references themselves: eigenproblem, orthogonality, the isovelocity case."""

    COL = sc.Column(50.0, 120.0, c_b=1700.0, rho_b=1.9, att_b=0.5)

    def test_modes_of_a_thermocline_solve_the_closed_operator_and_are_orthonormal(self):
        col = self.COL
        c = vs.profile(col.depths, 1485.0)
        mu = sc.initial_modes(col, c)
        m = sc.follow(col, c[:, None], mu, stages=1)
        mu, phi = m.mu[:, 0], m.phi[:-1, :, 0]
        o = 1j / (2.0 * col.waveguide().K0 * col.dz ** 2)
        d = sc.potential(col, c[:-1]) - 2.0 * o
        self.assertGreaterEqual(len(mu), 6)
        for k in range(len(mu)):
            off = np.full(len(d) - 1, o)
            M = np.diag(d) + np.diag(off, 1) + np.diag(off, -1)
            M[-1, -1] += sc._g(col, mu[k])[0]
            res = np.linalg.norm(M @ phi[:, k] - mu[k] * phi[:, k]) / np.linalg.norm(phi[:, k])
            self.assertLess(res, 1e-11 * abs(o))
        C = sc.overlap(col, m.mu[:, 0], m.phi[:, :, 0], m.mu[:, 0], m.phi[:, :, 0])
        self.assertLess(np.max(np.abs(C - np.eye(len(mu)))), 1e-10)

    def test_isovelocity_modes_are_those_of_the_pekeris_reference(self):
        col = self.COL
        wg = col.waveguide()
        ref = pk.discrete_modes(wg, dz=col.dz, dr=col.dr)
        mu = sc.initial_modes(col, np.full(col.nz, col.c0))
        self.assertEqual(len(mu), len(ref))
        self.assertLess(np.max(np.abs(np.sort_complex(mu) - np.sort_complex(ref.mu))), 1e-12)
        steps = np.arange(100, 4001, 100)
        u = sc.step_field(col, np.full(col.nz, col.c0), np.full(col.nz, col.c0), 2000, steps)[0]
        expected = pk.discrete_field(wg, ref, steps)
        self.assertLess(np.max(np.abs(u - expected)) / np.max(np.abs(expected)), 1e-9)


if __name__ == "__main__":
    unittest.main()
