#!/usr/bin/python3
"""The march's narrow-angle, wide-angle and split-step Pade schemes against the exact normal modes
of a Pekeris guide.

    tools/validate_wide_angle.py [--build DIR] [--quick] [--case shallow|deep]
                                 [--docs | --plot NAME --out DIR]

Two waveguides, 1500 m/s lossless water (density 1) over a 1590 m/s half-space of density 1.2
and 0.5 dB per wavelength, source and receiver 0.5 m above the bottom:
  shallow  250 Hz, 100 m of water, loss at the receiver over 4.9-10.1 km
  deep     100 Hz, 1000 m of water, the same ranges
The reference is tools/helmholtz_modes.py (Helmholtz dispersion, point source, continuous spectrum
left out). Each scheme (wide_angle None, 1 and the split-step Pade forms 2, 4, 8; each with the
Gaussian starter, with the module's self-starter when it takes it for that n, and with the exact
modes' own starting field) marches over a scan of the reference speed C0 on one grid, then over a
scan of grids (DZ, DR) at its best C0; the tool prints the median and 90th percentile of
|loss - exact| at the receiver, of each grid against the scheme's last (the grid a scheme needs for
0.1 dB), and the phase error per km of the step against the propagation angle, analytic from the
step's factor r(X) = prod_j (1 + alpha_j X)/(1 + beta_j X) (n <= 1: (1 + b X)/(1 + a X)) against
exp(i K0 DR (sqrt(1 + X) - 1)) with the grid's X; the Pade coefficients from numpy
(pade_coefficients). A full run also prints the wall-clock of one model and march against n.
With --docs (or --plot NAME, --out DIR) it draws docs/wide_angle.png: loss against range at the
receiver, the exact modes and n = None, 1 and 4 at their best C0 on their last grid.

Grids left out of a scheme's scan (the tables say so): with start="self", above SELF_POINTS field
points (its model holds every one); for n >= 2, whose model keeps every step's field and takes no
memory limit, above PADE_BYTES of 16 (NZ + n^2) (NR + 1) bytes or above PADE_WORK complex
multiply-adds of boundary history, n^2 NR^2 / 2 (about 20 s a march on one core).

About 21 minutes on one core (each case alone with --case: shallow 13 with the cost table, deep 7);
--quick, two grids, three C0 for n <= 1 and one (QUICK_PADE_C0S) for n >= 2, about 3.

The march is the module `pemarch` (PYTHONPATH or --build DIR/python, PEMARCH_PYTHON_DIR). A
scheme n <= 1 the module does not have is marched by `march` below, a numpy re-implementation of
the Crank-Nicolson step (I + a X) u^N = (I + b X) u^(N-1) with the nonlocal boundary, checked
against the module's wide_angle=None first; the tables say which one ran. n >= 2 needs the module.
"""

import argparse
import importlib
import os
import sys
import time
import warnings
from dataclasses import dataclass, replace

import numpy as np
from scipy.linalg import solve_banded

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))

import helmholtz_modes as hm  # noqa: E402
import pekeris as pk  # noqa: E402
from figure_output import add_figure_options, figure_path  # noqa: E402

BOTTOM = dict(c=1500.0, rho_w=1.0, att_w=0.0, c_b=1590.0, rho_b=1.2, att_b=0.5)


@dataclass(frozen=True)
class Case:
    wg: pk.Waveguide
    receiver: float          # m
    r_min: float             # m
    r_max: float
    c0s: tuple               # reference speeds scanned (m/s)
    c0_grid: tuple           # the (DZ, DR) of the scan of C0 (m)
    grids: tuple             # (DZ, DR) scanned at the best C0, the finest last (m)


CASES = {
    "shallow, 250 Hz, 100 m": Case(pk.Waveguide(250.0, 99.5, depth=100.0, **BOTTOM), 99.5,
                                   4900.0, 10100.0,
                                   (1500.0, 1520.0, 1530.0, 1535.0, 1540.0, 1550.0, 1560.0, 1570.0),
                                   (0.1, 1.0),
                                   ((0.5, 5.0), (0.25, 2.0), (0.1, 1.0), (0.05, 1.0), (0.1, 0.5),
                                    (0.1, 0.25), (0.05, 0.25))),
    "deep, 100 Hz, 1000 m": Case(pk.Waveguide(100.0, 999.5, depth=1000.0, **BOTTOM), 999.5,
                                 4900.0, 10100.0, (1500.0, 1520.0, 1540.0, 1560.0, 1570.0),
                                 (0.25, 2.0),
                                 ((1.0, 10.0), (0.5, 5.0), (0.25, 2.0), (0.125, 2.0), (0.25, 1.0),
                                  (0.25, 0.5))),
}
QUICK_GRIDS = {"shallow, 250 Hz, 100 m": ((0.5, 5.0), (0.1, 1.0)),
               "deep, 100 Hz, 1000 m": ((0.5, 5.0), (0.25, 2.0))}
QUICK_C0S = {"shallow, 250 Hz, 100 m": (1500.0, 1535.0, 1560.0),
             "deep, 100 Hz, 1000 m": (1500.0, 1540.0, 1570.0)}
QUICK_PADE_C0S = (1500.0,)  # --quick: the Pade forms at one C0 (their error barely depends on it)
FIGURE_CASE = "shallow, 250 Hz, 100 m"
MEMORY = 2 ** 30  # bytes a model may hold
SELF_POINTS = 2.1e7  # the self-starter's model holds every field point (about 120 bytes each)
PADE_TERMS = (2, 4, 8)  # the split-step Pade forms validated (n = 0, 1 are None and 1)
PADE_BYTES = 2 ** 30  # the Pade form keeps every step's field: 16 NZ (NR + 1) + 16 n^2 (NR + 1) bytes
PADE_WORK = 1.5e10  # and sums the boundary history, about n^2 NR^2 / 2 complex multiply-adds
ANGLES = (0, 5, 10, 15, 20, 25, 30, 35, 40)


# --- the schemes ---------------------------------------------------------------------------------

@dataclass(frozen=True)
class Scheme:
    name: str
    wide_angle: int | None
    start: str | None = None


def step_coefficients(wide_angle, K0, dr):
    """(a, b) of (I + a X) u^N = (I + b X) u^(N-1): narrow angle -/+ i K0 DR/4; n = 1 adds 1/4."""
    q = 0.25j * K0 * dr
    return (-q, q) if not wide_angle else (0.25 - q, 0.25 + q)


def pade_coefficients(n, sigma):
    """(alpha, beta) of the (n, n) Pade approximant of exp(i sigma (sqrt(1 + X) - 1)) in product
    form prod_j (1 + alpha_j X)/(1 + beta_j X): Taylor coefficients c_k from k c_k =
    sum_j j g_j c_(k-j) (g = i sigma (sqrt(1 + X) - 1)), the denominator q from the Toeplitz system
    sum_j q_j c_(k-j) = 0, k = n+1..2n, q_0 = 1, beta_j = -1/r_j of its roots r_j and likewise the
    numerator's. Double precision: at n = 8 about 1e-10 off (the system's condition is ~1e8)."""
    g = np.array([0.0] + [1j * sigma * binom_half(j) for j in range(1, 2 * n + 1)])
    c = np.zeros(2 * n + 1, complex)
    c[0] = 1.0
    for k in range(1, 2 * n + 1):
        c[k] = sum(j * g[j] * c[k - j] for j in range(1, k + 1)) / k
    A = np.array([[c[k - j] for j in range(1, n + 1)] for k in range(n + 1, 2 * n + 1)])
    q = np.concatenate(([1.0], np.linalg.solve(A, -c[n + 1 : 2 * n + 1])))
    p = np.array([sum(q[j] * c[k - j] for j in range(k + 1)) for k in range(n + 1)])
    # prod (1 + t X) with t = -1/r over the roots r of a polynomial written from X^0 up
    return -1.0 / np.roots(p[::-1]), -1.0 / np.roots(q[::-1])


def binom_half(j):
    """binom(1/2, j)."""
    out = 1.0
    for i in range(j):
        out *= (0.5 - i) / (i + 1)
    return out


def step_factor(X, wide_angle, K0, dr):
    """The factor of a range step on a plane wave whose X has the value X."""
    if wide_angle is not None and wide_angle >= 2:
        alpha, beta = pade_coefficients(wide_angle, K0 * dr)
        X = np.asarray(X)[..., None]
        return np.prod((1.0 + alpha * X) / (1.0 + beta * X), axis=-1)
    a, b = step_coefficients(wide_angle, K0, dr)
    return (1.0 + b * X) / (1.0 + a * X)


def grid_X(wg, theta_deg, dz):
    """X of a plane wave at angle theta in the water (kz = k_w sin theta) on the three-point grid:
    (W - 1) - 4 kappa sin^2(kz DZ/2), kappa = 1/(K0 DZ)^2; and its depth-continuous value."""
    kz = np.sqrt(wg.W.real) * wg.K0 * np.sin(np.radians(theta_deg))
    kappa = 1.0 / (wg.K0 * dz) ** 2
    return ((wg.W.real - 1.0) - 4.0 * kappa * np.sin(kz * dz / 2.0) ** 2,
            (wg.W.real - 1.0) - (kz / wg.K0) ** 2)


def phase_error_per_km(wg, theta_deg, dz, dr, wide_angle):
    """arg r(X_grid) - K0 DR (sqrt(1 + X) - 1) per step, times 1000/DR (rad/km)."""
    Xg, Xc = grid_X(wg, np.asarray(theta_deg, float), dz)
    exact = wg.K0 * dr * (np.sqrt(1.0 + Xc) - 1.0)
    err = np.angle(step_factor(Xg, wide_angle, wg.K0, dr) * np.exp(-1j * exact))
    return err * 1000.0 / dr


def march(wg, nz, dz, nr, dr, wide_angle=None, u0=None, rows=None):
    """Crank-Nicolson march (I + a X) u^N = (I + b X) u^(N-1) on points 1..nz-1, u_0 = 0, and at the
    interface u_nz - u_(nz-1) = BCOEF sum_k G0(k) u_nz^(N-k), BCOEF = i (rho_w/rho_b) K0 DZ sqrt(Q),
    Q = (Wb - 1) + 1/a, G0 the series of (1 + THETA x)^(1/2) (1 - (b/a) x)^(-1/2),
    THETA = -(b (Wb - 1) + 1)/(a (Wb - 1) + 1). Returns u at the depth points `rows` (numbered from 1;
    all when None) and every step, column 0 the starting field: (len(rows), nr + 1)."""
    K0 = wg.K0
    a, b = step_coefficients(wide_angle, K0, dr)
    kappa = 1.0 / (K0 * dz) ** 2
    diag = (wg.W - 1.0) - 2.0 * kappa
    wb1 = wg.Wb - 1.0
    bcoef = 1j * (wg.rho_w / wg.rho_b) * K0 * dz * np.sqrt(wb1 + 1.0 / a)
    theta = -(b * wb1 + 1.0) / (a * wb1 + 1.0)
    g0 = np.convolve(pk.binomial_series(theta, 0.5, nr), pk.binomial_series(-b / a, -0.5, nr))[: nr + 1]
    m = nz - 1
    ab = np.zeros((3, m), complex)
    ab[0, 1:] = a * kappa
    ab[1, :] = 1.0 + a * diag
    ab[2, :-1] = a * kappa
    ab[1, -1] += a * kappa / (1.0 - bcoef)
    z = np.arange(1, nz + 1) * dz
    u = pk.starting_field(wg, z).astype(complex) if u0 is None else np.array(u0, complex)
    keep = np.arange(nz) if rows is None else np.asarray(rows, int) - 1
    out = np.empty((len(keep), nr + 1), complex)
    out[:, 0] = u[keep]
    hist = np.empty(nr + 1, complex)
    hist[0] = u[m]
    for n in range(1, nr + 1):
        rhs = (1.0 + b * diag) * u[:m]
        rhs[1:] += b * kappa * u[: m - 1]
        rhs[:-1] += b * kappa * u[1:m]
        rhs[-1] += b * kappa * u[m]
        s = np.dot(g0[1 : n + 1], hist[n - 1 :: -1])
        rhs[-1] -= a * kappa * bcoef * s / (1.0 - bcoef)
        u = np.empty(nz, complex)
        u[:m] = solve_banded((1, 1), ab, rhs, check_finite=False)
        u[m] = (u[m - 1] + bcoef * s) / (1.0 - bcoef)
        hist[n] = u[m]
        out[:, n] = u[keep]
    return out


# --- the module ----------------------------------------------------------------------------------

def import_module(path):
    for p in (path, os.environ.get("PEMARCH_PYTHON_DIR")):
        if p and os.path.isdir(p) and p not in sys.path:
            sys.path.insert(0, p)
    try:
        mod = importlib.import_module("pemarch")
    except ImportError:
        return None
    warnings.simplefilter("ignore", mod.PemarchWarning)
    return mod


def accepts(mod, **options):
    """Whether this build's pemarch.Model takes the keyword options (tried on a tiny model)."""
    env = mod.Environment(100.0, 10.0, 1500.0, [0.0, 20.0], [1500.0, 1500.0], 1.0, 0.0, 1700.0,
                          1.5, 0.5)
    try:
        mod.Model(env, mod.Grid(20, 1.0, 2, 5.0), **options)
    except (TypeError, ValueError):
        return False
    return True


def module_options(mod, scheme):
    """The Model keywords of a scheme, or None when the module cannot march it."""
    if mod is None:
        return None
    kw = {}
    if scheme.wide_angle is not None:
        kw["wide_angle"] = scheme.wide_angle
    if scheme.start == "self":
        kw["start"] = "self"
    elif scheme.start == "modes":
        kw["start"] = np.ones(20, complex)   # the probe's shape; the caller's field replaces it
    key = (scheme.wide_angle, scheme.start)
    if key not in _ACCEPTS:
        _ACCEPTS[key] = accepts(mod, **kw)
    return kw if _ACCEPTS[key] else None


_ACCEPTS = {}


def schemes(mod):
    out = [Scheme("n = None", None), Scheme("n = 1", 1)]
    if mod is not None and module_options(mod, Scheme("", 1, "self")) is not None:
        out += [Scheme('n = None, start="self"', None, "self"), Scheme('n = 1, start="self"', 1, "self")]
    out += [Scheme("n = None, modal start", None, "modes"), Scheme("n = 1, modal start", 1, "modes")]
    for n in PADE_TERMS:
        out += [Scheme(f"n = {n}", n)]
        if module_options(mod, Scheme("", n, "self")) is not None:
            out += [Scheme(f'n = {n}, start="self"', n, "self")]
        out += [Scheme(f"n = {n}, modal start", n, "modes")]
    return out


def pade(scheme):
    return scheme.wide_angle is not None and scheme.wide_angle >= 2


def affordable(case, scheme, dz, dr):
    """Whether the scheme's model fits this run on the grid (DZ, DR): the self-starter's every
    field point (SELF_POINTS); the Pade form's every step's field and kernel (PADE_BYTES) and its
    boundary history's multiply-adds (PADE_WORK)."""
    nz, nr = case.wg.depth / dz, case.r_max / dr
    if scheme.start == "self" and nz * nr > SELF_POINTS:
        return False
    if pade(scheme):
        n = scheme.wide_angle
        return 16 * (nz + n * n) * (nr + 1) <= PADE_BYTES and n * n * nr * nr / 2 <= PADE_WORK
    return True


def memory_limit(mod, grid):
    """MEMORY, or the least power of two above it that the grid's checkpoints fit in."""
    limit = MEMORY
    while True:
        try:
            mod.model_bytes(grid, memory_limit=limit)
            return limit
        except ValueError:
            limit *= 2


def modal_subset(wg):
    return hm.modes(wg, beyond_critical=False)


def modal_start(wg, z):
    """The starting field, on the depth points z, that holds the exact modes' point-source
    amplitudes (module helmholtz_modes) with nothing below the interface: the march's half-space
    starts empty, and a source 0.5 m above the bottom has a tenth of its modes' amplitude in the
    tails below it, so the water field is compensated (water_coefficients). Its march isolates the
    scheme's dispersion and grid. The lossless guide's trapped modes only: the steeper proper modes
    have long tails below the interface that the water field cannot compensate (the Gram matrix is
    near singular), so their share (about 1.6 dB median at the deep case's receiver, 0.005 dB at the
    shallow one's) is not in this starting field."""
    m = modal_subset(wg)
    c = hm.water_coefficients(m, hm.point_source_amplitudes(m))
    return hm.envelope(m, z, [0.0], c)[:, 0]


def receiver_loss(mod, case, c0, dz, dr, scheme):
    """Loss (dB) at the receiver at every range step in [r_min, r_max]; (ranges, loss, source)."""
    wg = replace(case.wg, c0=c0)
    nz = int(round(wg.depth / dz))
    nr = int(round(case.r_max / dr))
    r = np.arange(1, nr + 1) * dr
    r = r[r >= case.r_min - 1e-9]
    z = np.arange(1, nz + 1) * dz
    u0 = modal_start(wg, z) if scheme.start == "modes" else None
    kw = module_options(mod, scheme)
    if kw is not None:
        env = mod.Environment(wg.frequency, wg.source_depth, c0, [0.0, wg.depth], [wg.c, wg.c],
                              wg.rho_w, wg.att_w, wg.c_b, wg.rho_b, wg.att_b)
        if u0 is not None:
            kw["start"] = u0
        # the checkpointed model marches the same bytes in less memory
        grid = mod.Grid(nz, dz, nr, dr)
        if scheme.start != "self" and not pade(scheme):  # neither takes a memory limit
            kw["memory_limit"] = memory_limit(mod, grid)
        model = mod.Model(env, grid, **kw)
        return r, np.asarray(model.loss_at(case.receiver, r)), "module"
    if scheme.start == "self" or pade(scheme):
        return None
    u = march(wg, nz, dz, nr, dr, scheme.wide_angle, u0=u0,
              rows=[int(round(case.receiver / dz))])[0]
    steps = np.rint(r / dr).astype(int)
    return r, 10 * np.log10(r) - 10 * np.log10(np.abs(u[steps]) ** 2), "numpy"


def stats(a, b):
    d = np.abs(np.asarray(a) - np.asarray(b))
    return float(np.median(d)), float(np.percentile(d, 90))


# --- the run -------------------------------------------------------------------------------------

def exact(case, r):
    m = hm.modes(case.wg)
    return m, hm.loss_db(m, [case.receiver], r)[0]


def scan(mod, case, scheme):
    """The scan of C0 on case.c0_grid, then the grids at the best C0, each against the exact modes
    and against the last grid; None when the scheme cannot run here."""
    rows, kept = {}, {}
    for c0 in case.c0s:
        got = receiver_loss(mod, case, c0, *case.c0_grid, scheme)
        if got is None:
            return None
        r, loss, source = kept[c0] = got
        rows[c0] = stats(loss, exact(case, r)[1])
    best = min(rows, key=lambda c: rows[c][0])
    result = dict(c0=rows, best=best, source=source, grids={}, wide_angle=scheme.wide_angle)
    grids = [g for g in case.grids if affordable(case, scheme, *g)]
    result["last"] = grids[-1]
    # the march is deterministic: a grid marched already at the best C0 is not marched again
    marched = {tuple(case.c0_grid): kept[best]}

    def loss_on(g):
        if g not in marched:
            marched[g] = receiver_loss(mod, case, best, *g, scheme)
        return marched[g]

    finest = loss_on(grids[-1])
    result["curve"] = finest[:2]
    same_start = starter_reference(case, best) if scheme.start is None else None
    for dz, dr in grids:
        r, loss, _ = loss_on((dz, dr))
        result["grids"][(dz, dr)] = (stats(loss, exact(case, r)[1]),
                                     stats(loss, np.interp(r, *finest[:2])),
                                     None if same_start is None
                                     else stats(loss, np.interp(r, *same_start)))
    return result


def starter_reference(case, c0):
    """The exact modes' loss from the march's own starting field (the Gaussian cut at the
    interface, projected; exact wavenumbers) at reference speed c0: (ranges, loss)."""
    wg = replace(case.wg, c0=c0)
    r = np.arange(case.r_min, case.r_max + 0.1, 0.25)
    m = hm.modes(wg)
    u = hm.envelope(m, [case.receiver], r, hm.starter_amplitudes(m, lambda x: pk.starting_field(wg, x)))
    return r, hm.envelope_loss_db(u, r)[0]


def shares(case, c0):
    """The march's error split on the exact modes at reference speed c0 (median, p90 in dB):
    its Gaussian starting field (cut at the interface) alone, with the exact wavenumbers; and the
    narrow-angle wavenumbers alone, with the point source's amplitudes."""
    wg = replace(case.wg, c0=c0)
    r = np.arange(case.r_min, case.r_max + 0.1, 1.0)
    m = hm.modes(wg)
    ex = hm.loss_db(m, [case.receiver], r)[0]
    z = [case.receiver]
    start = hm.envelope(m, z, r, hm.starter_amplitudes(m, lambda x: pk.starting_field(wg, x)))
    narrow = hm.envelope(m, z, r, hm.point_source_amplitudes(m), hm.pe_k(m))
    return (stats(hm.envelope_loss_db(start, r)[0], ex), stats(hm.envelope_loss_db(narrow, r)[0], ex))


def print_tables(name, case, results):
    print(f"\n## {name}: source and receiver {case.wg.source_depth:g} m, "
          f"{case.r_min / 1000:g}-{case.r_max / 1000:g} km")
    m = hm.modes(case.wg)
    trapped = len(hm.modes(case.wg, beyond_critical=False))
    print(f"{len(m)} modes ({trapped} trapped in the lossless guide), angles "
          f"{m.angles_deg()[0]:.1f}-{m.angles_deg()[-1]:.1f} deg; "
          f"branch cut below {hm.continuous_spectrum_bound_db(case.wg, case.r_min):.0f} dB "
          f"at {case.r_min / 1000:g} km")
    print("\nmedian / 90th percentile of |loss - exact modes| (dB) at the receiver, grid "
          f"DZ = {case.c0_grid[0]:g} m, DR = {case.c0_grid[1]:g} m; on the exact modes, the "
          "Gaussian starter alone and the narrow-angle wavenumbers alone:\n")
    print("| C0 (m/s) | " + " | ".join(s for s in results)
          + " | modes: starter alone | modes: narrow-angle k alone |")
    print("|---" * (len(results) + 3) + "|")
    for c0 in case.c0s:
        cells = []
        for s, res in results.items():
            if c0 not in res["c0"]:
                cells.append("-")
                continue
            med, p90 = res["c0"][c0]
            mark = " **best**" if c0 == res["best"] else ""
            cells.append(f"{med:.2f} / {p90:.2f}{mark}")
        st, nk = shares(case, c0)
        print(f"| {c0:g} | " + " | ".join(cells)
              + f" | {st[0]:.2f} / {st[1]:.2f} | {nk[0]:.2f} / {nk[1]:.2f} |")
    print("\nat the best C0, each grid: against the exact modes; against the scheme's last grid "
          f"({case.grids[-1][0]:g} m x {case.grids[-1][1]:g} m unless its header says); against "
          "the exact modes from the march's Gaussian starting field (dB):\n")
    heads = [f"{s} (C0 {r['best']:g}" + ("" if r["last"] == case.grids[-1] else
                                         f"; last {r['last'][0]:g} x {r['last'][1]:g}") + ")"
             for s, r in results.items()]
    print("| DZ x DR (m) | " + " | ".join(heads) + " |")
    print("|---" * (len(results) + 1) + "|")
    for g in case.grids:
        cells = []
        for res in results.values():
            if g in res["grids"]:
                (a, b), (c, d), same = res["grids"][g]
                tail = "-" if same is None else f"{same[0]:.2f} / {same[1]:.2f}"
                cells.append(f"{a:.2f} / {b:.2f}; {c:.2f} / {d:.2f}; {tail}")
            else:
                cells.append("-")
        print(f"| {g[0]:g} x {g[1]:g} | " + " | ".join(cells) + " |")
    print(f"\n(grids left out: start=\"self\" above {SELF_POINTS:.3g} field points; n >= 2 above "
          f"{PADE_BYTES / 2 ** 30:g} GiB of fields and kernel, 16 (NZ + n^2) (NR + 1) bytes, or above "
          f"{PADE_WORK:.3g} multiply-adds of boundary history, n^2 NR^2 / 2)")
    print("\n(march: " + ", ".join(f"{s} {r['source']}" for s, r in results.items()) + ")")
    print("\nthe grid for 0.1 dB: the first of the scan whose median against the scheme's last grid "
          "is at most 0.1 dB (its median / 90th percentile against the last and against the exact "
          "modes, dB):\n")
    print("| scheme | last grid | grid for 0.1 dB | vs last | vs exact modes |")
    print("|---|---|---|---|---|")
    for s, res in results.items():
        last = res["last"]
        hit = next((g for g in case.grids if g in res["grids"] and g != last
                    and res["grids"][g][1][0] <= 0.1), None)
        if hit is None:
            print(f"| {s} | {last[0]:g} x {last[1]:g} | none before the last | - | - |")
            continue
        (a, b), (c, d), _ = res["grids"][hit]
        print(f"| {s} | {last[0]:g} x {last[1]:g} | {hit[0]:g} x {hit[1]:g} | {c:.2f} / {d:.2f} "
              f"| {a:.2f} / {b:.2f} |")


def print_phase_table(name, case, results):
    print(f"\nphase error of the step, rad/km, {name} (each scheme's best C0; DZ = "
          f"{case.c0_grid[0]:g} m, DR = {case.c0_grid[1]:g} m and DR = 5 m):\n")
    cols = []
    for s, res in results.items():
        wa = res["wide_angle"]
        if any(c[1] == wa and c[2] == res["best"] for c in cols):
            continue
        cols.append((s.split(",")[0], wa, res["best"]))
    grid = case.c0_grid
    print("| angle (deg) | " + " | ".join(f"{s}, C0 {c0:g}: DR {grid[1]:g} m | DR 5 m"
                                        for s, _, c0 in cols) + " |")
    print("|---" * (2 * len(cols) + 1) + "|")
    for th in ANGLES:
        cells = []
        for _, wa, c0 in cols:
            wg = replace(case.wg, c0=c0)
            cells += [f"{phase_error_per_km(wg, th, grid[0], dr, wa):+.3f}".replace("-0.000", "+0.000")
                      for dr in (grid[1], 5.0)]
        print(f"| {th} | " + " | ".join(cells) + " |")


def draw(path, case, results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 1, figsize=(9.5, 6.4), sharex=True)
    r = np.arange(case.r_min, case.r_max + 0.1, 2.0)
    ex = exact(case, r)[1]
    colours = {None: "tab:red", 1: "tab:blue", 4: "tab:green"}
    for ax, modal in zip(axes, (False, True)):
        ax.plot(r / 1000, ex, "k", lw=1.6, label="exact modes (Helmholtz)")
        for s, res in results.items():
            wa = res["wide_angle"]
            if ("modal" in s) != modal or wa not in colours:
                continue
            rr, loss = res["curve"]
            ax.plot(rr / 1000, loss, color=colours[wa], lw=0.9,
                    ls="--" if "self" in s else "-",
                    label=f"{s}, C0 = {res['best']:g} m/s, {res['last'][0]:g} m x {res['last'][1]:g} m")
        ax.set_ylabel("transmission loss (dB)")
        ax.invert_yaxis()
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize=8)
    axes[1].set_xlabel("range (km)")
    axes[0].set_title(f"{case.wg.frequency:g} Hz, {case.wg.depth:g} m Pekeris guide, source and "
                      f"receiver {case.wg.source_depth:g} m; n = None, 1 and 4 (of 2, 4, 8)\n"
                      "the Gaussian starter and the self-starter",
                      fontsize=9)
    axes[1].set_title("the exact modes' own starting field", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"\nwrote {path}")


def print_cost(mod):
    """Wall-clock of one model and its march (Model, then loss_at the receiver) against n, the
    Gaussian start at C0 = 1500 m/s, on the shallow case's C0 grid and a finer one."""
    case = CASES["shallow, 250 Hz, 100 m"]
    grids = (case.c0_grid, (0.1, 0.5))
    print("\ncost of a model and its march (wall-clock of this run, one core; the Model is "
          "single-threaded), shallow case, C0 1500 m/s, Gaussian start:\n")
    print("| n | " + " | ".join(f"{dz:g} m x {dr:g} m (NZ {case.wg.depth / dz:.0f}, NR "
                                 f"{case.r_max / dr:.0f}) (s)" for dz, dr in grids) + " |")
    print("|---" * (len(grids) + 1) + "|")
    receiver_loss(mod, case, 1500.0, *grids[0], Scheme("", None))  # warm-up, not timed
    for n in (None, 1) + PADE_TERMS:
        cells = []
        for g in grids:
            t = time.perf_counter()
            got = receiver_loss(mod, case, 1500.0, *g, Scheme("", n))
            cells.append("-" if got is None or got[2] != "module" else f"{time.perf_counter() - t:.2f}")
        print(f"| {n} | " + " | ".join(cells) + " |")


def check_reimplementation(mod):
    """The numpy step against the module's narrow-angle march (max |Delta loss|, dB)."""
    case = CASES["shallow, 250 Hz, 100 m"]
    small = replace(case, r_min=100.0, r_max=2000.0)
    a = receiver_loss(mod, small, 1530.0, 0.25, 2.0, Scheme("n = None", None))
    b = receiver_loss(None, small, 1530.0, 0.25, 2.0, Scheme("n = None", None))
    return float(np.max(np.abs(a[1] - b[1])))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory")
    p.add_argument("--quick", action="store_true", help="two grids per waveguide only")
    p.add_argument("--case", choices=("shallow", "deep"), help="one waveguide only")
    add_figure_options(p, "wide_angle.png")
    args = p.parse_args()
    path = figure_path(p, args) if (args.docs or args.plot != "wide_angle.png" or args.out != ".") else None
    mod = import_module(os.path.join(args.build, "python"))
    if mod is None:
        sys.exit("validate_wide_angle: the module pemarch does not import (--build DIR)")
    t0 = time.time()
    print(f"numpy step against the module's narrow-angle march: max |Delta loss| "
          f"{check_reimplementation(mod):.1e} dB (0.1-2 km, 0.25 m x 2 m)")
    figure = None
    if args.case in (None, "shallow") and not args.quick:
        print_cost(mod)
    for name, case in CASES.items():
        if args.case is not None and not name.startswith(args.case):
            continue
        if args.quick:
            case = replace(case, grids=QUICK_GRIDS[name])
        if args.quick:
            case = replace(case, c0s=QUICK_C0S[name])
        results, t_case = {}, time.time()
        for s in schemes(mod):
            res = scan(mod, replace(case, c0s=QUICK_PADE_C0S) if args.quick and pade(s) else case, s)
            if res is not None:
                results[s.name] = res
        print_tables(name, case, results)
        print_phase_table(name, case, results)
        print(f"\n({name}: {time.time() - t_case:.0f} s)")
        if name == FIGURE_CASE:
            figure = (case, results)
    if path is not None and figure is not None:
        draw(path, *figure)
    print(f"\n({time.time() - t0:.0f} s)")


if __name__ == "__main__":
    main()
