#!/usr/bin/python3
"""The self-starter of the march: design of its operator function and its check in numpy.

The starting field is u0 = sqrt(2 pi/K0) F(X) delta_zs, with X = (1/K0^2) d2/dz2 + (W - 1) the march's
three-point depth operator and F a sum of simple rational terms,
    F(X) = sum_j c_j (1 + d_j X)^(-1),
each term one tridiagonal solve. F approximates the amplitude P(X) = (1 + Q(X))^(-1/2) of the scheme's own
point source, Q(X) = (X/2)/(1 + alpha X) the scheme's one-way wavenumber (alpha = 0 narrow-angle, 1/4 the
(1,1) scheme; the split-step Pade form's is sqrt(1 + X) - 1, P(X) = (1 + X)^(-1/4)), on the band X >= -0.6 (up to 50 degrees), and vanishes on the evanescent band X <= -1.

  usage: tools/starter_study.py [fit|table|reference|closure|modes|march|all]   (default: all; `march` takes minutes)

`fit` prints the coefficients (the tables of src/environment/self_starter.cpp), `table` the response of F,
`reference` the values a test compares with, `closure` the starter closed by the march's BCOEF, `modes` the normal-mode references of the near-bottom case, `march` the loss at a near-bottom receiver
against the range step (Gaussian, self-starter, self-starter with its boundary forcing e_N; both
schemes) and the agreement with the Gaussian mid-water.
"""
import sys

import numpy as np
import scipy.linalg
import scipy.optimize

ATTEN_DB = 27.287527084350586
PAIRS = 5          # conjugate pairs of poles
IM_MIN = 0.12      # least distance of a pole from the real X axis
X_PASS = -0.6      # pass band X_PASS..0.5 (sin^2 of 50 degrees is 0.59)
X_STOP = -1.0      # stop band below X_STOP: evanescent in the reference medium
DR_STEPS = (1.0, 2.0, 5.0, 10.0)  # range steps of the near-bottom study, m


SPLIT_STEP = "split-step"  # the split-step Pade form: one-way wavenumber K0 sqrt(1 + X)
SCHEMES = [(0.0, "narrow-angle (alpha 0)"), (0.25, "(1,1) wide-angle (alpha 1/4)"),
           (SPLIT_STEP, "split-step Pade (wavenumber sqrt(1 + X))")]


def amplitude(X, alpha):
    """P(X) = (1 + Q(X))^(-1/2): each mode's amplitude (K0/kr)^(1/2), kr = K0 (1 + Q(X)); for the
    split-step form kr = K0 sqrt(1 + X), P(X) = (1 + X)^(-1/4)."""
    if alpha == SPLIT_STEP:
        return (1.0 + X) ** -0.25
    return (1.0 + (X / 2.0) / (1.0 + alpha * X)) ** -0.5


def bands():
    xp = np.linspace(X_PASS, 0.5, 400)
    xs = -np.concatenate([np.linspace(-X_STOP, 10.0, 300), np.logspace(1.0, 6.0, 200)])
    return xp, xs


def basis(X, poles):
    """Real responses of 1/(1 - X/p) (real and imaginary coefficient) for a pole p and its conjugate."""
    cols = []
    for p in poles:
        g = 1.0 / (1.0 - X / p)
        cols += [g.real, -g.imag]
    return np.array(cols).T


def linear_fit(poles, alpha):
    xp, xs = bands()
    A = np.vstack([basis(xp, poles), basis(xs, poles)])
    y = np.concatenate([amplitude(xp, alpha), np.zeros_like(xs)])
    sol, *_ = np.linalg.lstsq(A, y, rcond=None)
    return sol[0::2] + 1j * sol[1::2], A @ sol - y


def fit(alpha):
    """Poles (upper half plane, Im >= IM_MIN) placed by least squares, residues linear; F(0) = 1."""
    def residual(v):
        poles = v[:PAIRS] + 1j * (IM_MIN + v[PAIRS:] ** 2)
        return linear_fit(poles, alpha)[1]

    best = None
    for seed in range(6):
        rng = np.random.default_rng(seed)
        v0 = np.concatenate([np.linspace(-1.3, 0.2, PAIRS) + 0.05 * rng.standard_normal(PAIRS),
                             np.sqrt(0.2) + 0.05 * rng.standard_normal(PAIRS)])
        r = scipy.optimize.least_squares(residual, v0)
        if best is None or r.cost < best.cost:
            best = r
    poles = best.x[:PAIRS] + 1j * (IM_MIN + best.x[PAIRS:] ** 2)
    order = np.argsort(poles.real)
    poles = poles[order]
    c, _ = linear_fit(poles, alpha)
    c = c / np.sum(c).real
    # the terms of the operator function: c/2 at p and conj(c)/2 at conj(p); d = -1/p
    cs = np.concatenate([c / 2, np.conj(c) / 2])
    ds = np.concatenate([-1.0 / poles, -1.0 / np.conj(poles)])
    return cs, ds


def response(X, cs, ds):
    return sum(c / (1.0 + d * X) for c, d in zip(cs, ds))


# ------------------------------------------------------------------ the discrete operators

class Medium:
    def __init__(self, f, depth, dz, c_water, c0, cb, rhob, attb, attw=0.0, rhow=1.0):
        self.K0 = 2 * np.pi * f / c0
        self.NZ = int(round(depth / dz))
        self.DZ = dz
        n = c0 / np.broadcast_to(np.asarray(c_water, float), (self.NZ,))
        self.W = n * n + 1j * (n * n * attw) / ATTEN_DB
        nb = c0 / cb
        self.Wb = nb * nb + 1j * (nb * nb * attb) / ATTEN_DB
        self.rho = rhow / rhob
        self.kappa = 1.0 / (self.K0 ** 2 * dz * dz)

    def closure(self, d):
        """B of u_NZ (1 - B) = u_(NZ-1) for (1 + d X) in the half-space: R = sqrt((Wb - 1) + 1/d), Im R >= 0."""
        R = np.sqrt((self.Wb - 1.0) + 1.0 / d)
        if R.imag < 0:
            R = -R
        return 1j * self.rho * self.K0 * self.DZ * R

    def rows(self, d, B):
        """(I + d X) on rows 1..NZ-1 with u_0 = 0 and u_NZ = u_(NZ-1)/(1 - B): banded (3, NZ-1)."""
        M = self.NZ - 1
        ab = np.zeros((3, M), complex)
        ab[0, 1:] = d * self.kappa
        ab[2, :-1] = d * self.kappa
        ab[1, :] = 1.0 + d * ((self.W[:M] - 1.0) - 2.0 * self.kappa)
        ab[1, -1] += d * self.kappa / (1.0 - B)
        return ab

    def source(self, zs):
        """delta_zs on the grid: 1/DZ split linearly between the two nearest points; none at the surface,
        the part in the last cell at NZ-1."""
        e = np.zeros(self.NZ, complex)
        t = zs / self.DZ
        i = int(np.floor(t))
        w = t - i
        if i >= self.NZ - 1:
            i, w = self.NZ - 1, 0.0
        if i >= 1:
            e[i - 1] += (1.0 - w) / self.DZ
        e[i] += w / self.DZ
        return e

    def self_start(self, zs, cs, ds, tails=None):
        """u0 = sqrt(2 pi/K0) F(X) delta_zs; `tails` gets (A_j, R_j, p_j) of each term's continuation
        A_j exp(i K0 R_j (z - z_NZ)) below the floor, an eigenfunction of X with eigenvalue p_j."""
        rhs = self.source(zs)[: self.NZ - 1]
        s0 = np.sqrt(2 * np.pi / self.K0)
        u = np.zeros(self.NZ, complex)
        for c, d in zip(cs, ds):
            B = self.closure(d)
            v = scipy.linalg.solve_banded((1, 1), self.rows(d, B), rhs)
            u[:-1] += s0 * c * v
            u[-1] += s0 * c * v[-1] / (1.0 - B)
            if tails is not None:
                tails.append((s0 * c * v[-1] / (1.0 - B), B / (1j * self.rho * self.K0 * self.DZ), -1.0 / d))
        return u

    def gauss(self, zs):
        z = self.DZ * np.arange(1, self.NZ + 1)
        gw = 2.0 / self.K0
        ga = np.sqrt(gw) / gw
        return (ga * np.exp(-((z - zs) / gw) ** 2) - ga * np.exp(-((-z - zs) / gw) ** 2)).astype(complex)


def taylor(t, p, n):
    c = np.empty(n + 1, complex)
    c[0] = 1.0
    for k in range(1, n + 1):
        c[k] = c[k - 1] * t * (p - k + 1) / k
    return c


def forcing(med, tails, a, b, B, G0, nr):
    """e_N = sum_j A_j E_j(N): the starter's field below the floor carried through the half-space's
    steps into the boundary relation (environment/self_starter_forcing.hpp)."""
    e = np.zeros(nr + 1, complex)
    Ns = np.arange(nr + 1)
    for A, R, lam in tails:
        r0 = (1 + b * lam) / (1 + a * lam)
        if abs(r0) < 1:
            T = np.zeros(nr + 1, complex)
            T[0] = G0[0]
            for N in range(1, nr + 1):
                T[N] = r0 * T[N - 1] + G0[N]
            e += A * (1j * med.rho * med.K0 * med.DZ * R * r0 ** Ns - B * T)
        else:
            T = np.zeros(nr + 1, complex)
            U = 0.0
            for N in range(len(G0) - 2, -1, -1):
                U = (G0[N + 1] + U) / r0
                if N <= nr:
                    T[N] = U
            e += A * B * T
    return e


def march(med, u0, dr, nr, alpha, every, tails=None):
    """(I + a X) u^N = (I + b X) u^(N-1), a = alpha - i K0 DR/4, b = alpha + i K0 DR/4, with the nonlocal
    boundary u_NZ - u_(NZ-1) = BCOEF sum_k G0(k) u_NZ^(N-k) [+ e_N, the starter's forcing, with `tails`].
    Returns |u|^2/r at steps every, 2 every, ..."""
    K0, NZ, M = med.K0, med.NZ, med.NZ - 1
    a = alpha - 1j * K0 * dr / 4
    b = alpha + 1j * K0 * dr / 4
    Wb1 = med.Wb - 1.0
    B = 1j * med.rho * K0 * med.DZ * np.sqrt(Wb1 + 1.0 / a)
    theta = -(b * Wb1 + 1.0) / (a * Wb1 + 1.0)
    nk = 3 * nr
    G0 = np.convolve(taylor(theta, 0.5, nk), taylor(-b / a, -0.5, nk))[: nk + 1]
    e = forcing(med, tails, a, b, B, G0, nr) if tails is not None else np.zeros(nr + 1, complex)
    A = med.rows(a, B)
    lu = scipy.linalg.lu_factor(np.diag(A[1]) + np.diag(A[0, 1:], 1) + np.diag(A[2, :-1], -1))
    dX = (med.W[:M] - 1.0) - 2.0 * med.kappa
    hist = np.zeros(nr + 1, complex)
    u = u0.copy()
    hist[0] = u[-1]
    out = []
    for N in range(1, nr + 1):
        rhs = u[:M] + b * dX * u[:M]
        rhs[1:] += b * med.kappa * u[: M - 1]
        rhs[:-1] += b * med.kappa * u[1:M]
        rhs[-1] += b * med.kappa * u[M]
        S = np.dot(G0[1 : N + 1], hist[N - 1 :: -1][:N]) + e[N] / B
        rhs[-1] -= a * med.kappa * B * S / (1.0 - B)
        v = scipy.linalg.lu_solve(lu, rhs)
        u = np.empty(NZ, complex)
        u[:M] = v
        u[M] = (v[-1] + B * S) / (1.0 - B)
        hist[N] = u[M]
        if N % every == 0:
            out.append(np.abs(u) ** 2 / (N * dr))
    return np.array(out)


def mean_loss(p, steps):
    return -10.0 * np.log10(np.mean(p[steps]))


# ------------------------------------------------------------------ reports

def report_fit():
    for alpha, name in SCHEMES:
        cs, ds = fit(alpha)
        print(f"// {name}: c_j, d_j")
        for c, d in zip(cs, ds):
            print(f"    {{{{{c.real:.17g}, {c.imag:.17g}}}, {{{d.real:.17g}, {d.imag:.17g}}}}},")


def report_table():
    print("response of F against P(X): X, F/P - 1 (alpha 0, alpha 1/4, split-step), |F| where P is not fitted")
    kinds = [alpha for alpha, _ in SCHEMES]
    fits = {alpha: fit(alpha) for alpha in kinds}
    for X in [0.3, 0.1, 0.0, -0.11, -0.25, -0.4, -0.5, -0.6, -0.7, -0.8, -0.9, -1.0, -1.5, -3.0, -30.0, -1e4]:
        row = [X]
        for alpha in kinds:
            F = response(X, *fits[alpha])
            row.append(F.real / amplitude(X, alpha) - 1.0 if X >= X_PASS else abs(F))
        print("  %9.3g   %10.2e   %10.2e   %10.2e" % tuple(row))
    for alpha in kinds:
        xp, xs = bands()
        F = lambda x: response(x, *fits[alpha])
        print(f"alpha {alpha}: pass band max |F/P - 1| {np.max(np.abs(F(xp) / amplitude(xp, alpha) - 1)):.2e}, "
              f"stop band max |F| {np.max(np.abs(F(xs))):.2e}, poles min Im {np.min(np.abs((-1 / fits[alpha][1]).imag)):.3f}")


def near_bottom_case(dz):
    return Medium(250.0, 100.0, dz, 1500.0, 1500.0, 1590.0, 1.2, 0.5)


def report_march():
    ranges = np.arange(4900.0, 10100.0 + 1.0, 10.0)
    print("range-averaged loss (dB, 4.9-10.1 km) at a receiver 0.5 m above the floor, source 0.5 m above it,")
    print("250 Hz, 100 m of 1500 m/s water over 1590 m/s, density 1.2, 0.5 dB/wavelength")
    for dz in (0.25, 0.1):
        med = near_bottom_case(dz)
        zs = 99.5
        rec = int(round(zs / dz)) - 1
        for alpha, scheme in [(0.0, "n=0"), (0.25, "n=1")]:
            cs, ds = fit(alpha)
            tails = []
            u_self = med.self_start(zs, cs, ds, tails)
            starts = {"gaussian": (med.gauss(zs), None), "self": (u_self, None), "self+e_N": (u_self, tails)}
            for name, (u0, tl) in starts.items():
                row = []
                for dr in DR_STEPS:
                    every = int(round(10.0 / dr))
                    p = march(med, u0, dr, int(round(10100.0 / dr)), alpha, every, tl)
                    steps = (ranges / 10.0).astype(int) - 1
                    row.append(mean_loss(p[:, rec], steps))
                print(f"  DZ {dz:4.2f} {scheme} {name:9s} DR 1/2/5/10 m: " +
                      " ".join(f"{x:7.2f}" for x in row) + f"   spread {max(row) - min(row):.2f} dB")
    print("mid-water source (50 m) and receiver (30 m and 50 m), DR 5 m, DZ 0.25 m: self-starter minus Gaussian")
    med = near_bottom_case(0.25)
    for alpha, scheme in [(0.0, "n=0"), (0.25, "n=1")]:
        cs, ds = fit(alpha)
        tails = []
        pg = march(med, med.gauss(50.0), 5.0, 2020, alpha, 2)
        ps = march(med, med.self_start(50.0, cs, ds, tails), 5.0, 2020, alpha, 2, tails)
        steps = (ranges / 10.0).astype(int) - 1
        for zr in (30.0, 50.0):
            r = int(round(zr / 0.25)) - 1
            print(f"  {scheme} receiver {zr:.0f} m: {mean_loss(ps[:, r], steps) - mean_loss(pg[:, r], steps):+.3f} dB")


def report_closure():
    """The near-bottom case (n = 0, DZ 0.25 m) with every solve closed by the march's local relation
    u_NZ (1 - BCOEF) = u_(NZ-1) instead of its own half-space condition, without e_N."""
    med = near_bottom_case(0.25)
    rec = int(round(99.5 / 0.25)) - 1
    steps = (np.arange(4900.0, 10100.0 + 1.0, 10.0) / 10.0).astype(int) - 1
    cs, ds = fit(0.0)
    row = []
    for dr in DR_STEPS:
        a = -1j * med.K0 * dr / 4
        bcoef = 1j * med.rho * med.K0 * med.DZ * np.sqrt(med.Wb - 1 + 1 / a)
        own = med.closure
        med.closure = lambda d: bcoef
        u0 = med.self_start(99.5, cs, ds)
        med.closure = own
        p = march(med, u0, dr, int(round(10100.0 / dr)), 0.0, int(round(10.0 / dr)))
        row.append(mean_loss(p[:, rec], steps))
    print("self-starter closed by the march's BCOEF, n=0, DZ 0.25, DR 1/2/5/10 m: " +
          " ".join(f"{x:7.2f}" for x in row) + f"   spread {max(row) - min(row):.2f} dB")


def report_reference():
    """Values of the near-bottom case (DZ 0.25 m, DR 5 m) for tests/test_self_starter.cpp: the field at
    a few points and the forcing e_N at a few steps, from pivoted banded solves and the kernel by
    convolution of the two binomial series."""
    med = near_bottom_case(0.25)
    for alpha in (0.0, 0.25):
        cs, ds = fit(alpha)
        tails = []
        u = med.self_start(99.5, cs, ds, tails)
        dr, nr = 5.0, 2020
        a = alpha - 1j * med.K0 * dr / 4
        b = alpha + 1j * med.K0 * dr / 4
        Wb1 = med.Wb - 1.0
        B = 1j * med.rho * med.K0 * med.DZ * np.sqrt(Wb1 + 1.0 / a)
        theta = -(b * Wb1 + 1.0) / (a * Wb1 + 1.0)
        G0 = np.convolve(taylor(theta, 0.5, 3 * nr), taylor(-b / a, -0.5, 3 * nr))[: 3 * nr + 1]
        e = forcing(med, tails, a, b, B, G0, nr)
        print(f"// alpha {alpha}: field (point, value), forcing (step, value)")
        print("    {" + ", ".join(f"{{{i}, {{{u[i - 1].real:.17g}, {u[i - 1].imag:.17g}}}}}" for i in (1, 200, 390, 398, 399, 400)) + "},")
        print("    {" + ", ".join(f"{{{N}, {{{e[N].real:.17g}, {e[N].imag:.17g}}}}}" for N in (1, 2, 10, 100, 1000)) + "},")


def report_modes():
    """Normal-mode references (tools/pekeris.py, the march's own depth operator, range continuous):
    the point source's excitation a_m = sqrt(2 pi/K0) P(X_m) phi_m(zs)/N_m, and the projection of a
    starting field taken as empty below the floor, as the march without e_N takes it."""
    import os
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pekeris

    wg = pekeris.Waveguide(frequency=250.0, source_depth=99.5, c=1500.0, c_b=1590.0, rho_b=1.2, att_b=0.5,
                           depth=100.0)
    ranges = np.arange(4900.0, 10100.0 + 1.0, 10.0)
    start = pekeris.continuous_modes(wg)
    print("normal modes, range-averaged loss (dB, 4.9-10.1 km) at the near-bottom receiver")
    for dz in (0.25, 0.1):
        med = near_bottom_case(dz)
        rec = int(round(99.5 / dz)) - 1
        m = pekeris.discrete_modes(wg, dz=dz, dr=1.0, start=start)
        i = np.arange(1, m.nz + 1)
        phi = np.sin(np.outer(i * dz, m.gamma))
        o = 1j / (2.0 * wg.K0 * dz ** 2)
        B = pekeris.discrete_B(wg, m.mu, dz)
        s = pekeris.decaying_root((wg.Wb - 1.0) + 2j * m.mu / wg.K0)
        dg = o * (-(wg.rho_w / wg.rho_b) * dz / s) / (1.0 - B) ** 2
        norm = np.sum(phi[:-1] ** 2, axis=0) - dg * phi[-2] ** 2
        X = -2j * m.mu / wg.K0

        def level(amp):
            u = (phi[rec] * amp) @ np.exp(np.outer(m.mu, ranges))
            return -10 * np.log10(np.mean(np.abs(u) ** 2 / ranges))

        for alpha in (0.0, 0.25):
            amp = np.sqrt(2 * np.pi / wg.K0) * amplitude(X, alpha) * phi[rec] / dz / norm
            print(f"  DZ {dz:4.2f} point source, P of alpha {alpha}: {level(amp):.2f}")
        cs, ds = fit(0.0)
        for name, u0 in [("gaussian", med.gauss(99.5)), ("self", med.self_start(99.5, cs, ds))]:
            print(f"  DZ {dz:4.2f} {name} taken as empty below the floor: {level((u0[:-1] @ phi[:-1]) / norm):.2f}")


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    if what in ("fit", "all"):
        report_fit()
    if what in ("table", "all"):
        report_table()
    if what == "reference":
        report_reference()
    if what in ("closure", "all"):
        report_closure()
    if what in ("modes", "all"):
        report_modes()
    if what in ("march", "all"):
        report_march()
