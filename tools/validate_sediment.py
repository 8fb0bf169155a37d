#!/usr/bin/python3
"""Validation of the march over a sea floor inside the grid (docs/sediment.md).

    PYTHONPATH=<build>/python tools/validate_sediment.py [--quick]

1. A flat sediment layer over the basement: the march's loss against
     reference 1  the modes of the march's own layered depth operator (`discrete_modes`), and
     reference 2  the modes of the depth-continuous layered waveguide (`continuous_modes`),
   as tools/validate.py does for the Pekeris case (median and 90th percentile of |loss difference|
   in dB over the water's depth points and the ranges 5-20 km), and reference 2's convergence in DZ.
2. A flat floor at D over a basement of the sediment's own material against the model whose grid
   ends at D: the boundary is transparent, so they differ by the discretisation (measured in DZ).
3. The upslope wedge: the ranges of the nulls at 30 m between 1 and 2.5 km and the loss at 30 m
   at 2, 3 and 4 km (examples/wedge.py draws it).

The layered waveguide: water of depth H (sound speed c_w, density 1) over a sediment of
thickness T (c_s, rho_s, att_s) over the half-space (c_b, rho_b, att_b) at the grid's last point
H + T. A PE mode exp(mu r) psi(z) solves psi'' = -kappa^2 psi in each layer with
kappa^2 = 2 i K0 (mu - A), A = i (K0/2)(W - 1); psi and (1/rho) psi' are continuous, psi = 0 at
the surface and psi decays into the half-space (psi'/psi = i (rho_s/rho_b) K0 s(Q) at its top,
Q = (W_b - 1) + 2 i mu / K0, as in tools/pekeris.py). The discrete modes are those of the march's
three-point layered operator (interface row with the weights lo = 2 s/(1 + s), up = 2/(1 + s),
s = rho_s/rho_w, and the potential (lo A_w + up A_s)/2) closed by the same impedance at point NZ.
Both sets of modes are orthogonal with the weight 1/rho.
"""

import argparse
import os
import sys
from dataclasses import dataclass, replace

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pekeris as pk  # noqa: E402

ATTEN_DB = pk.ATTEN_DB
R_MIN = 5000.0


@dataclass(frozen=True)
class Layered:
    frequency: float = 25.0
    source_depth: float = 100.0
    c_w: float = 1500.0
    H: float = 200.0          # water depth, m (a depth point)
    c_s: float = 1650.0
    rho_s: float = 1.6
    att_s: float = 0.3
    T: float = 40.0           # sediment thickness, m
    c_b: float = 1800.0
    rho_b: float = 2.0
    att_b: float = 0.1

    @property
    def K0(self):
        return 2.0 * np.pi * self.frequency / self.c_w

    def W(self, c, att):
        n2 = (self.c_w / c) ** 2
        return complex(n2, n2 * att / ATTEN_DB)

    def A(self, c, att):
        return 1j * 0.5 * self.K0 * (self.W(c, att) - 1.0)

    @property
    def Aw(self):
        return self.A(self.c_w, 0.0)

    @property
    def As(self):
        return self.A(self.c_s, self.att_s)

    @property
    def Wb(self):
        return self.W(self.c_b, self.att_b)

    def impedance(self, mu):
        """psi'/psi at the top of the half-space, sediment side."""
        Q = (self.Wb - 1.0) + 2j * mu / self.K0
        return 1j * (self.rho_s / self.rho_b) * self.K0 * pk.decaying_root(Q)

    def decays(self, mu):
        return pk.decaying_root((self.Wb - 1.0) + 2j * mu / self.K0).imag > 0


def source_field(wg, z):
    return pk.starting_field(pk.Waveguide(wg.frequency, wg.source_depth, c=wg.c_w), z)


# --- reference 2: the depth-continuous layered waveguide ---------------------------------------

def _psi_bottom(wg, mu):
    """psi and psi' at the top of the half-space for psi = sin(gamma z) in the water."""
    g2 = 2j * wg.K0 * (mu - wg.Aw)
    k2 = 2j * wg.K0 * (mu - wg.As)
    gamma, kappa = np.sqrt(g2 + 0j), np.sqrt(k2 + 0j)
    a = np.sin(gamma * wg.H)
    slope = wg.rho_s * gamma * np.cos(gamma * wg.H)  # rho_s (1/rho_w) psi'(H)
    sin_over = np.sin(kappa * wg.T) / kappa if abs(kappa) > 1e-12 else wg.T
    psi = a * np.cos(kappa * wg.T) + slope * sin_over
    dpsi = -a * kappa * np.sin(kappa * wg.T) + slope * np.cos(kappa * wg.T)
    return psi, dpsi


def _continuous_condition(wg, mu):
    psi, dpsi = _psi_bottom(wg, mu)
    return dpsi - wg.impedance(mu) * psi


def _mu_of_gamma(wg, gamma):
    return wg.Aw - 1j * gamma ** 2 / (2.0 * wg.K0)


def psi_continuous(wg, mu, z):
    z = np.asarray(z, float)
    gamma = np.sqrt(2j * wg.K0 * (mu - wg.Aw) + 0j)
    kappa = np.sqrt(2j * wg.K0 * (mu - wg.As) + 0j)
    a = np.sin(gamma * wg.H)
    slope = wg.rho_s * gamma * np.cos(gamma * wg.H)
    below = a * np.cos(kappa * (z - wg.H)) + slope * np.sin(kappa * (z - wg.H)) / kappa
    return np.where(z <= wg.H, np.sin(gamma * z), below)


@dataclass
class Modes:
    mu: np.ndarray
    amp: np.ndarray
    lam: np.ndarray | None = None
    phi: np.ndarray | None = None  # discrete mode shapes on points 1..NZ


def continuous_modes(wg):
    """Trapped modes: roots of the lossless problem in gamma, followed to the lossy one."""
    lossless = replace(wg, att_s=0.0, att_b=0.0)
    gc = wg.K0 * np.sqrt(1.0 - (wg.c_w / wg.c_b) ** 2)
    g = np.linspace(1e-6, gc * (1 - 1e-9), 40000)
    f = np.array([_continuous_condition(lossless, _mu_of_gamma(wg, x)).real for x in g])
    idx = np.nonzero(np.sign(f[:-1]) * np.sign(f[1:]) < 0)[0]
    roots = []
    for i in idx:
        mu = pk._newton(lambda m: _continuous_condition(lossless, m), _mu_of_gamma(wg, 0.5 * (g[i] + g[i + 1])))
        for t in np.linspace(0.25, 1.0, 4):
            step = replace(wg, att_s=t * wg.att_s, att_b=t * wg.att_b)
            mu = pk._newton(lambda m: _continuous_condition(step, m), mu) if mu is not None else None
        if mu is not None and wg.decays(mu) and all(abs(mu - r) > 1e-10 for r in roots):
            roots.append(mu)
    mu = np.array(roots, complex)
    # norm int psi^2/rho dz (the half-space's part analytic) and amplitude int u0 psi dz / norm
    x, w = np.polynomial.legendre.leggauss(16)
    amp = []
    for m in mu:
        edges = np.linspace(0.0, wg.H + wg.T, 193)
        half = 0.5 * np.diff(edges)
        zq = (edges[:-1, None] + half[:, None] * (x[None, :] + 1.0)).ravel()
        wq = (half[:, None] * w[None, :]).ravel()
        p = psi_continuous(wg, m, zq)
        rho = np.where(zq <= wg.H, 1.0, wg.rho_s)
        s = pk.decaying_root((wg.Wb - 1.0) + 2j * m / wg.K0)
        pb = psi_continuous(wg, m, np.array([wg.H + wg.T]))[0]
        norm = np.sum(wq * p * p / rho) + pb ** 2 / wg.rho_b * 1j / (2.0 * wg.K0 * s)
        amp.append(np.sum(wq * p * source_field(wg, zq)) / norm)
    return Modes(mu, np.array(amp))


def continuous_field(wg, modes, z, r):
    psi = np.stack([psi_continuous(wg, m, z) for m in modes.mu], axis=1) * modes.amp[None, :]
    return psi @ np.exp(np.outer(modes.mu, np.asarray(r, float)))


# --- reference 1: the modes of the march's layered operator ------------------------------------

def _operator(wg, dz):
    """Per row i = 1..NZ-1: potential A_i and the weights lo_i, up_i; the interface j = H/dz."""
    nz = int(round((wg.H + wg.T) / dz))
    j = int(round(wg.H / dz))
    s = wg.rho_s
    A = np.where(np.arange(1, nz) < j, wg.Aw, wg.As).astype(complex)
    lo = np.ones(nz - 1)
    up = np.ones(nz - 1)
    lo[j - 1], up[j - 1] = 2 * s / (1 + s), 2 / (1 + s)
    A[j - 1] = 0.5 * (lo[j - 1] * wg.Aw + up[j - 1] * wg.As)
    rho = np.where(np.arange(1, nz + 1) < j, 1.0, s)
    rho[j - 1] = 2 * s / (1 + s)
    return nz, A, lo, up, rho


def _shoot(wg, dz, mu):
    """u_0 = 0, u_1 = 1 through rows 1..NZ-1 of mu u = A u + o (lo u_- - 2 u + up u_+): u_1..u_NZ."""
    nz, A, lo, up, _ = _operator(wg, dz)
    o = 1j / (2.0 * wg.K0 * dz ** 2)
    u = np.zeros(nz + 1, complex)
    u[1] = 1.0
    for i in range(1, nz):
        u[i + 1] = ((mu - A[i - 1] + 2 * o) * u[i] - o * lo[i - 1] * u[i - 1]) / (o * up[i - 1])
    return u[1:]


def _discrete_condition(wg, dz, mu):
    u = _shoot(wg, dz, mu)
    B = dz * wg.impedance(mu)
    return (u[-1] * (1.0 - B) - u[-2]) / np.max(np.abs(u))


def _secant(f, x0, tol=1e-10, maxit=80):
    """Complex secant iteration from x0; None when it does not converge."""
    x1 = x0 * (1 + 1e-6)
    f0, f1 = f(x0), f(x1)
    for _ in range(maxit):
        if f1 == f0:
            break
        x2 = x1 - f1 * (x1 - x0) / (f1 - f0)
        x0, f0, x1, f1 = x1, f1, x2, f(x2)
        if abs(x1 - x0) <= tol * abs(x1):
            return x1
    return None


def discrete_modes(wg, dz=1.0, dr=5.0, start=None):
    start = continuous_modes(wg) if start is None else start
    nz, _, _, _, rho = _operator(wg, dz)
    o = 1j / (2.0 * wg.K0 * dz ** 2)
    mus, amps, phis = [], [], []
    z = np.arange(1, nz) * dz
    for m0 in start.mu:
        f = lambda m: _discrete_condition(wg, dz, m)  # noqa: E731
        mu = _secant(f, m0)
        if mu is None or abs(mu - m0) > 0.1 * abs(m0):
            mu = pk._newton(f, m0, tol=1e-11)
        if mu is None or not wg.decays(mu) or any(abs(mu - r) < 1e-10 for r in mus):
            continue
        u = _shoot(wg, dz, mu)
        B = dz * wg.impedance(mu)
        s = pk.decaying_root((wg.Wb - 1.0) + 2j * mu / wg.K0)
        dB = -(wg.rho_s / wg.rho_b) * dz / s
        dg = o * dB / (1.0 - B) ** 2
        phi = u[:-1]
        w = 1.0 / rho[:-1]
        norm = np.sum(w * phi * phi) - dg * phi[-1] ** 2 / rho[-2]
        amps.append(np.sum(w * phi * source_field(wg, z)) / norm)
        mus.append(mu)
        phis.append(u)
    mu = np.array(mus)
    h = dr / 2.0
    return Modes(mu, np.array(amps), lam=(1.0 + h * mu) / (1.0 - h * mu), phi=np.array(phis).T)


def discrete_field(modes, steps):
    return (modes.phi * modes.amp[None, :]) @ np.exp(np.outer(np.log(modes.lam), np.asarray(steps, float)))


# --- the march -----------------------------------------------------------------------------------

def march_layered(mod, wg, dz=1.0, nr=4000, dr=5.0):
    nz = int(round((wg.H + wg.T) / dz))
    env = mod.Environment(wg.frequency, wg.source_depth, wg.c_w, [0.0, nz * dz], [wg.c_w, wg.c_w], 1.0, 0.0,
                          wg.c_b, wg.rho_b, wg.att_b)
    model = mod.Model(env, mod.Grid(nz, dz, nr, dr), seafloor=np.array([[0.0, wg.H]]),
                      sediment=mod.Sediment(wg.c_s, 0.0, wg.rho_s, wg.att_s))
    return np.asarray(model.loss())


def layered_table(mod, wg, dzs=(1.0, 0.5, 0.25), dr=5.0, nr=4000, every=10):
    """Rows (dz, median, p90 against reference 1, median, p90 against reference 2) in dB."""
    m2 = continuous_modes(wg)
    rows = []
    steps = np.arange(every, nr + 1, every)
    r = steps * dr
    keep = r >= R_MIN
    start = m2
    for dz in dzs:
        loss = march_layered(mod, wg, dz, nr, dr)[:, steps - 1]
        m1 = discrete_modes(wg, dz, dr, start)
        start = m1 if len(m1.mu) == len(m2.mu) else start  # the next, finer operator's starts
        j = int(round(wg.H / dz))
        ref1 = pk.loss_db(discrete_field(m1, steps), r)
        z = np.arange(1, loss.shape[0] + 1) * dz
        ref2 = pk.loss_db(continuous_field(wg, m2, z, r), r)
        water = slice(0, j - 1)
        d1 = np.abs(loss - ref1)[water][:, keep]
        d2 = np.abs(loss - ref2)[water][:, keep]
        rows.append((dz, np.median(d1), np.percentile(d1, 90), np.median(d2), np.percentile(d2, 90), len(m1.mu)))
    return rows


def transparency_table(mod, dzs=(1.0, 0.5, 0.25), D=200.0, extra=40.0, frequency=25.0, nr=800, dr=5.0):
    """Rows (dz, median, p90 of |loss difference| in dB over the water and 1-4 km) between a flat
    floor at D over a basement of its own material and the grid ending at D."""
    rows = []
    for dz in dzs:
        above, below = int(round(D / dz)), int(round(extra / dz))
        env = lambda bottom: mod.Environment(frequency, 100.0, 1500.0, [0.0, bottom], [1500.0, 1500.0], 1.0, 0.0,
                                             1700.0, 1.5, 0.5)
        a = np.asarray(mod.Model(env(D + extra), mod.Grid(above + below, dz, nr, dr),
                                 seafloor=np.array([[0.0, D]])).loss())[:above - 1]
        b = np.asarray(mod.Model(env(D), mod.Grid(above, dz, nr, dr)).loss())[:above - 1]
        d = np.abs(a - b)[:, int(1000 / dr) - 1:]
        rows.append((dz, np.median(d), np.percentile(d, 90)))
    return rows


def wedge_loss(mod, dz=1.0, dr=5.0, nr=800):
    """The upslope wedge: 25 Hz, source 100 m, water 200 m deep at the source shoaling linearly to
    0 at 4 km, bottom 1700 m/s, density 1.5, 0.5 dB per wavelength; the grid 1 m deep to 240 m."""
    nz = int(round(240.0 / dz))
    env = mod.Environment(25.0, 100.0, 1500.0, [0.0, nz * dz], [1500.0, 1500.0], 1.0, 0.0, 1700.0, 1.5, 0.5)
    model = mod.Model(env, mod.Grid(nz, dz, nr, dr), seafloor=np.array([[0.0, 200.0], [4000.0, 0.0]]))
    return np.asarray(model.depths), np.asarray(model.ranges), np.asarray(model.loss())


def wedge_summary(depths, ranges, loss, depth=30.0):
    row = np.argmin(np.abs(depths - depth))
    tl = loss[row]
    inside = (ranges >= 1000.0) & (ranges <= 2500.0)
    k = np.nonzero(inside)[0]
    # a null: the largest loss within 100 m either side, 6 dB above the least loss within 250 m
    nulls = []
    for i in k:
        near = np.abs(ranges - ranges[i])
        if tl[i] == tl[near <= 100.0].max() and tl[i] - tl[near <= 250.0].min() > 6.0:
            nulls.append(ranges[i])
    at = {r: float(tl[np.argmin(np.abs(ranges - r))]) for r in (2000.0, 3000.0, 4000.0)}
    return nulls, at


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="only the 1 m depth step")
    args = ap.parse_args(argv)
    import pemarch as mod  # noqa: E402
    dzs = (1.0,) if args.quick else (1.0, 0.5, 0.25)
    for wg in (Layered(), Layered(frequency=50.0, source_depth=60.0)):
        print(f"flat sediment layer, {wg.frequency:g} Hz, source {wg.source_depth:g} m: water {wg.H:g} m, "
              f"sediment {wg.T:g} m ({wg.c_s:g} m/s, {wg.rho_s:g}, {wg.att_s:g} dB/wl), basement {wg.c_b:g} m/s")
        print("  dz (m) | vs discrete modes: median  p90 | vs continuous modes: median  p90 | modes")
        for dz, a, b, c, d, n in layered_table(mod, wg, dzs):
            print(f"  {dz:6g} | {a:24.4f} {b:5.4f} | {c:26.4f} {d:5.4f} | {n}")
    print("flat floor at 200 m over its own material against the grid ending at 200 m (1-4 km):")
    print("  dz (m) | median  p90 (dB)")
    for dz, a, b in transparency_table(mod, dzs):
        print(f"  {dz:6g} | {a:.4f} {b:.4f}")
    nulls, at = wedge_summary(*wedge_loss(mod))
    print("upslope wedge, receiver 30 m: nulls between 1 and 2.5 km at " +
          ", ".join(f"{r / 1000:.3f}" for r in nulls) + " km; loss " +
          ", ".join(f"{v:.1f} dB at {r / 1000:g} km" for r, v in at.items()))


if __name__ == "__main__":
    main()
