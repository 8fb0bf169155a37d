"""Normal-mode references for the parabolic-equation march in a Pekeris waveguide.

A Pekeris waveguide is isovelocity water (sound speed c, density rho_w, attenuation att_w in dB per
wavelength) of depth H over a fluid half-space (c_b, rho_b, att_b), with no range dependence. The
march solves, for the envelope u(r, z) of the field (reference phase exp(i K0 r) and cylindrical
spreading 1/sqrt(r) removed),

    u_r = (i / (2 K0)) u_zz + A u,      A = i (K0 / 2) (W - 1),      K0 = 2 pi f / C0,

with the squared complex index W = n^2 (1 + i att / D), n = C0 / c, D = 27.287527084350586, u = 0 at
the surface, p and (1/rho) p_z continuous at z = H and the field decaying in the half-space.
Everything here is written from that equation; nothing is taken from the program's code.

Common notation
---------------
A mode of the depth operator is a solution exp(mu r) psi(z). In the water psi = sin(gamma z) and

    mu = A - i gamma^2 / (2 K0)                                  (PE dispersion, depth-continuous)
    mu = A - (i / (K0 dz^2)) (1 - cos(gamma dz))                 (three-point operator, step dz)

In the half-space (index W_b) the same equation with exp(mu r) gives psi_zz = -K0^2 Q psi with

    Q(mu) = (W_b - 1) + 2 i mu / K0,      psi = psi(H) exp(i K0 s (z - H)),      s = i sqrt(-Q),

where sqrt is the principal root, so that Im s >= 0 and the field decays downwards. Continuity of
(1/rho) psi_z makes the water-side impedance psi_z / psi = Z(mu) = i (rho_w / rho_b) K0 s(Q(mu)).

The loss of an envelope u at range r is 10 log10(r) - 10 log10 |u|^2 (dB).

Reference 1 (`discrete_modes`): the march's own depth operator
    The three-point operator M on points 1..NZ-1 (diagonal A - i/(K0 dz^2), off-diagonals
    o = i/(2 K0 dz^2)), closed at point NZ by the one-sided impedance relation
    u_NZ - u_{NZ-1} = dz Z(mu) u_NZ, i.e. u_NZ = u_{NZ-1} / (1 - B(mu)), B = dz Z. With it the
    matrix is M(mu) = M_0 + g(mu) e e^T, g = o / (1 - B(mu)), e the last unit vector, and a mode
    solves the nonlinear eigenproblem M(mu) phi = mu phi. With phi_i = sin(gamma i dz) every
    interior row holds, and the last row requires

        F(gamma) = sin(gamma NZ dz) (1 - B(mu(gamma))) - sin(gamma (NZ-1) dz) = 0,

    solved by Newton from the depth-continuous modes. M(mu) is complex symmetric, so for two modes
    phi_m^T phi_n - [(g(mu_m) - g(mu_n)) / (mu_m - mu_n)] phi_m,NZ-1 phi_n,NZ-1 = 0; the norm is
    N_m = phi_m^T phi_m - g'(mu_m) phi_m,NZ-1^2 and a starting field u0 has the amplitude
    a_m = phi_m^T u0 / N_m. Crank-Nicolson advances a mode by
    lambda_m = (1 + h mu_m) / (1 - h mu_m), h = dr / 2, per range step. The nonlocal boundary's
    kernel, evaluated on a sequence lambda^n, is exactly this impedance:
    sum_k G0(k) lambda^-k = sqrt((1 + THETA / lambda) / (1 + 1 / lambda)) and
    (W_b - 1) + sigma (lambda - 1) / (lambda + 1) = Q(mu) for sigma = 4 i / (K0 dr), so the modes
    are those of the march itself; what they leave out is the continuous spectrum (the branch cut
    of s), which is concentrated near the source.

Reference 2 (`continuous_modes`): the depth-continuous PE (the equation the march discretises)
    psi = sin(gamma z), mode condition gamma cos(gamma H) = Z(mu(gamma)) sin(gamma H) with the
    depth-continuous dispersion, norm N_m = int_0^H psi^2 dz + (rho_w / rho_b) int_H^inf psi^2 dz
    = H/2 - sin(2 gamma H)/(4 gamma) + (rho_w / rho_b) psi(H)^2 i / (2 K0 s), amplitude
    a_m = int_0^H u0 psi_m dz / N_m, field u = sum_m a_m psi_m(z) exp(mu_m r). Its difference from
    reference 1 is the discretisation error of the fixed grid (dz in depth, dr in range).

`march` is an independent numpy implementation of the same Crank-Nicolson step with the nonlocal
boundary (for grids and starting fields the program does not offer), and `plane_wave_reflection` is
the steady reflection coefficient of the discrete boundary relation for one vertical wavenumber.
"""

from dataclasses import dataclass, replace

import numpy as np
from scipy.linalg import solve_banded

ATTEN_DB = 27.287527084350586  # dB per wavelength -> imaginary part factor of n^2


@dataclass(frozen=True)
class Waveguide:
    """A Pekeris waveguide and its source; speeds m/s, depths m, attenuations dB per wavelength."""

    frequency: float
    source_depth: float
    c: float = 1500.0          # water sound speed (isovelocity)
    c0: float | None = None    # reference speed, the water speed when None
    rho_w: float = 1.0
    att_w: float = 0.0
    c_b: float = 1700.0
    rho_b: float = 1.9
    att_b: float = 0.5
    depth: float = 240.0       # water depth H, the depth of point NZ

    @property
    def C0(self):
        return self.c if self.c0 is None else self.c0

    @property
    def K0(self):
        return 2.0 * np.pi * self.frequency / self.C0

    @property
    def W(self):
        """Squared complex index of the water, n^2 + i n^2 att_w / D."""
        n2 = (self.C0 / self.c) ** 2
        return complex(n2, n2 * self.att_w / ATTEN_DB)

    @property
    def Wb(self):
        n2 = (self.C0 / self.c_b) ** 2
        return complex(n2, n2 * self.att_b / ATTEN_DB)

    @property
    def A(self):
        """Potential term i (K0/2)(W - 1) (1/m)."""
        return 1j * 0.5 * self.K0 * (self.W - 1.0)

    def matched(self):
        """The same water with a bottom equal to it: c_b = c, rho_b = rho_w, att_b = att_w."""
        return replace(self, c_b=self.c, rho_b=self.rho_w, att_b=self.att_w)

    def input_text(self):
        """The program's input file for this waveguide (a two-point profile)."""
        return "\n".join([
            f"{self.frequency!r}", f"{self.source_depth!r}", "0.0", f"{self.C0!r}", "2",
            f"0.0 {self.c!r}", f"{self.depth!r} {self.c!r}", f"{self.rho_w!r}",
            f"{self.att_w!r}", f"{self.c_b!r}", f"{self.rho_b!r}", f"{self.att_b!r}", ""])


# --- common pieces -------------------------------------------------------------------------------

def starting_field(wg, z):
    """Gaussian of width w = 2/K0 at the source depth minus its image above the surface,
    amplitude sqrt(K0/2): u0(z) = a (exp(-((z - zs)/w)^2) - exp(-((z + zs)/w)^2))."""
    w = 2.0 / wg.K0
    a = np.sqrt(wg.K0 / 2.0)
    z = np.asarray(z, dtype=float)
    zs = wg.source_depth
    return a * (np.exp(-((z - zs) / w) ** 2) - np.exp(-((-z - zs) / w) ** 2))


def decaying_root(Q):
    """s = i sqrt(-Q), the root of s^2 = Q with Im s >= 0 (field decaying into the half-space)."""
    return 1j * np.sqrt(-np.asarray(Q, dtype=complex))


def impedance(wg, mu):
    """Water-side psi_z/psi at the interface of a mode exp(mu r): i (rho_w/rho_b) K0 s(Q(mu))."""
    Q = (wg.Wb - 1.0) + 2j * mu / wg.K0
    return 1j * (wg.rho_w / wg.rho_b) * wg.K0 * decaying_root(Q)


def loss_db(u, r):
    """10 log10(r) - 10 log10|u|^2; u has depth along axis 0 and range along axis 1."""
    return 10.0 * np.log10(np.asarray(r))[None, :] - 10.0 * np.log10(np.abs(u) ** 2)


def _newton(f, x0, tol=1e-13, maxit=60):
    """Complex Newton with a central-difference derivative; None when it does not converge."""
    x = complex(x0)
    for _ in range(maxit):
        h = 1e-7 * max(abs(x), 1e-3)
        fx = f(x)
        d = (f(x + h) - f(x - h)) / (2 * h)
        if d == 0 or not np.isfinite(d):
            return None
        step = fx / d
        x -= step
        if abs(step) <= tol * max(abs(x), 1e-3):
            return x
    return None


def _dedupe(roots, tol=1e-8):
    out = []
    for g in sorted(roots, key=lambda g: g.real):
        if g.real > 0 and all(abs(g - o) > tol * max(1.0, abs(g)) for o in out):
            out.append(g)
    return out


# --- reference 2: depth-continuous modes -------------------------------------------------------

@dataclass
class Modes:
    """Modes psi_m, their range exponents mu_m (u ~ exp(mu r)) and the starting-field amplitudes."""

    gamma: np.ndarray   # water vertical wavenumbers (1/m)
    mu: np.ndarray      # range exponents (1/m); for reference 1 the step factor is `lam`
    amp: np.ndarray     # a_m
    lam: np.ndarray | None = None  # Crank-Nicolson factor per range step (reference 1)
    dz: float | None = None
    nz: int | None = None

    def __len__(self):
        return len(self.gamma)


def continuous_mu(wg, gamma):
    return wg.A - 1j * gamma ** 2 / (2.0 * wg.K0)


def _continuous_condition(wg, gamma):
    H = wg.depth
    return gamma * np.cos(gamma * H) - impedance(wg, continuous_mu(wg, gamma)) * np.sin(gamma * H)


def continuous_modes(wg, panels=96, panel_points=16):
    """Trapped modes of the depth-continuous PE (reference 2), in order of increasing gamma.

    Roots of the lossless problem (real gamma below the cut-off K0 sqrt(Re W - Re W_b)) are
    bracketed on a fine grid, then followed by Newton to the lossy waveguide; roots that land
    off the proper sheet (Im s <= 0) or do not converge are dropped (continuous spectrum)."""
    lossless = replace(wg, att_w=0.0, att_b=0.0)
    gc2 = wg.K0 ** 2 * (lossless.W.real - lossless.Wb.real)
    if gc2 <= 0:
        return Modes(np.zeros(0, complex), np.zeros(0, complex), np.zeros(0, complex))
    gc = np.sqrt(gc2)
    g = np.linspace(1e-9, gc * (1 - 1e-12), 200000)
    f = np.real(_continuous_condition(lossless, g))
    idx = np.nonzero(np.sign(f[:-1]) * np.sign(f[1:]) < 0)[0]
    roots = []
    for i in idx:
        x = _newton(lambda x: _continuous_condition(lossless, x), 0.5 * (g[i] + g[i + 1]))
        if x is None:
            continue
        # follow the root from the lossless to the lossy waveguide in a few steps
        for t in np.linspace(0.25, 1.0, 4):
            step = replace(wg, att_w=t * wg.att_w, att_b=t * wg.att_b)
            x = _newton(lambda y: _continuous_condition(step, y), x) if x is not None else None
        if x is None:
            continue
        Q = (wg.Wb - 1.0) + 2j * continuous_mu(wg, x) / wg.K0
        if decaying_root(Q).imag > 0:
            roots.append(x)
    gamma = np.array(_dedupe(roots), dtype=complex)
    mu = continuous_mu(wg, gamma)
    H = wg.depth
    s = decaying_root((wg.Wb - 1.0) + 2j * mu / wg.K0)
    norm = (H / 2 - np.sin(2 * gamma * H) / (4 * gamma)
            + (wg.rho_w / wg.rho_b) * np.sin(gamma * H) ** 2 * 1j / (2 * wg.K0 * s))
    # int_0^H u0 sin(gamma z) dz by composite Gauss-Legendre (panels of H/96 = 2.5 m, 16 points
    # each: u0 is a Gaussian at least 2/K0 wide and sin(gamma z) varies slower still)
    x, w = np.polynomial.legendre.leggauss(panel_points)
    edges = np.linspace(0.0, H, panels + 1)
    half = 0.5 * np.diff(edges)
    zq = (edges[:-1, None] + half[:, None] * (x[None, :] + 1.0)).ravel()
    wq = (half[:, None] * w[None, :]).ravel()
    proj = (wq * starting_field(wg, zq)) @ np.sin(np.outer(zq, gamma))
    return Modes(gamma, mu, proj / norm)


def continuous_field(wg, modes, z, r):
    """u(r, z) = sum_m a_m sin(gamma_m z) exp(mu_m r), z in the water; shape (len(z), len(r))."""
    z = np.asarray(z, float)
    r = np.asarray(r, float)
    psi = np.sin(np.outer(z, modes.gamma)) * modes.amp[None, :]
    return psi @ np.exp(np.outer(modes.mu, r))


# --- reference 1: modes of the march's depth operator ------------------------------------------

def discrete_mu(wg, gamma, dz):
    return wg.A - 1j * (1.0 - np.cos(gamma * dz)) / (wg.K0 * dz ** 2)


def discrete_B(wg, mu, dz):
    """B(mu) = dz Z(mu): u_NZ - u_{NZ-1} = B u_NZ."""
    return dz * impedance(wg, mu)


def _discrete_condition(wg, gamma, dz, nz):
    B = discrete_B(wg, discrete_mu(wg, gamma, dz), dz)
    return np.sin(gamma * nz * dz) * (1.0 - B) - np.sin(gamma * (nz - 1) * dz)


def discrete_modes(wg, dz=1.0, dr=5.0, start=None):
    """Modes of the three-point operator closed by the exact half-space impedance (reference 1).

    Point NZ = H/dz is the interface. Newton on F(gamma) from the depth-continuous roots `start`
    (computed when None); amplitudes from the operator's own orthogonality (module docstring)."""
    nz = int(round(wg.depth / dz))
    if start is None:
        start = continuous_modes(wg)
    roots = []
    for g0 in start.gamma:
        x = _newton(lambda g: _discrete_condition(wg, g, dz, nz), g0)
        if x is None:
            continue
        Q = (wg.Wb - 1.0) + 2j * discrete_mu(wg, x, dz) / wg.K0
        if decaying_root(Q).imag > 0:
            roots.append(x)
    gamma = np.array(_dedupe(roots), dtype=complex)
    mu = discrete_mu(wg, gamma, dz)
    o = 1j / (2.0 * wg.K0 * dz ** 2)
    B = discrete_B(wg, mu, dz)
    # g(mu) = o / (1 - B(mu)); B'(mu) = dz i rho K0 ds/dQ dQ/dmu = -(rho_w/rho_b) dz / s
    s = decaying_root((wg.Wb - 1.0) + 2j * mu / wg.K0)
    dB = -(wg.rho_w / wg.rho_b) * dz / s
    dg = o * dB / (1.0 - B) ** 2
    i = np.arange(1, nz)  # points 1..NZ-1
    phi = np.sin(np.outer(i * dz, gamma))
    norm = np.sum(phi ** 2, axis=0) - dg * phi[-1] ** 2
    amp = (starting_field(wg, i * dz) @ phi) / norm
    h = dr / 2.0
    lam = (1.0 + h * mu) / (1.0 - h * mu)
    return Modes(gamma, mu, amp, lam=lam, dz=dz, nz=nz)


def discrete_field(wg, modes, steps):
    """u_i^n = sum_m a_m lambda_m^n phi_m(i) on points 1..NZ (phi_NZ = phi_{NZ-1}/(1 - B));
    `steps` are range-step numbers n; shape (NZ, len(steps))."""
    dz, nz = modes.dz, modes.nz
    i = np.arange(1, nz + 1)
    phi = np.sin(np.outer(i * dz, modes.gamma))
    B = discrete_B(wg, modes.mu, dz)
    phi[-1] = phi[-2] / (1.0 - B)
    steps = np.asarray(steps, float)
    return (phi * modes.amp[None, :]) @ np.exp(np.outer(np.log(modes.lam), steps))


# --- the march, re-implemented -----------------------------------------------------------------

def binomial_series(x, alpha, n):
    """Coefficients 0..n of (1 + x t)^alpha in t: c_0 = 1, c_k = c_{k-1} x (alpha - k + 1) / k."""
    c = np.empty(n + 1, complex)
    c[0] = 1.0
    for k in range(1, n + 1):
        c[k] = c[k - 1] * x * (alpha - k + 1) / k
    return c


def march(wg, nz, dz, nr, dr, u0=None, absorb=None, history=True, keep_every=1):
    """Crank-Nicolson march of u_r = (i/(2K0)) u_zz + A(z) u on points 1..nz with the nonlocal
    boundary at point nz; returns the fields of steps keep_every, 2 keep_every, ..., nr as an
    (nz, nr // keep_every) array.

    One step solves (I - h M) u^n = (I + h M) u^(n-1), h = dr/2, on points 1..nz-1 (M tridiagonal:
    diagonal A_i - i/(K0 dz^2), off-diagonals i/(2 K0 dz^2), u_0 = 0), with the boundary relation
    u_nz^n - u_(nz-1)^n = B sum_{k=0..n} G0(k) u_nz^(n-k),
    B = i (rho_w/rho_b) K0 dz sqrt(Wb - 1 + sigma),
    sigma = 4i/(K0 dr), G0 the coefficients of (1+x)^(-1/2) (1+THETA x)^(1/2),
    THETA = (Wb-1-sigma)/(Wb-1+sigma). `absorb(z)` adds a real damping rate (1/m) to -Re A (a sponge
    layer); history=False drops the sum over k >= 1 (a deliberately wrong, local boundary)."""
    K0 = wg.K0
    z = np.arange(1, nz + 1) * dz
    A = np.full(nz, wg.A, dtype=complex)
    if absorb is not None:
        A = A - absorb(z)
    o = 1j / (2.0 * K0 * dz ** 2)
    d = A - 2.0 * o
    h = dr / 2.0
    sigma = 4j / (K0 * dr)
    Wb1 = wg.Wb - 1.0
    B = 1j * (wg.rho_w / wg.rho_b) * K0 * dz * np.sqrt(Wb1 + sigma)
    theta = (Wb1 - sigma) / (Wb1 + sigma)
    G0 = np.convolve(binomial_series(1.0, -0.5, nr), binomial_series(theta, 0.5, nr))[: nr + 1]
    if not history:
        G0[1:] = 0.0
    m = nz - 1
    ab = np.zeros((3, m), complex)
    ab[0, 1:] = -h * o
    ab[1, :] = 1.0 - h * d[:m]
    ab[2, :-1] = -h * o
    ab[1, -1] += -h * o / (1.0 - B)
    u = starting_field(wg, z).astype(complex) if u0 is None else np.array(u0, complex)
    hist = np.zeros(nr + 1, complex)
    hist[0] = u[-1]
    out = np.empty((nz, nr // keep_every), complex)
    for n in range(1, nr + 1):
        rhs = (1.0 + h * d[:m]) * u[:m]
        rhs[1:] += h * o * u[: m - 1]
        rhs[:-1] += h * o * u[1:m]
        rhs[-1] += h * o * u[m]
        S = np.dot(G0[1 : n + 1], hist[n - 1 :: -1][:n])
        rhs[-1] += h * o * B * S / (1.0 - B)
        new = np.empty(nz, complex)
        new[:m] = solve_banded((1, 1), ab, rhs, check_finite=False)
        new[m] = (new[m - 1] + B * S) / (1.0 - B)
        hist[n] = new[m]
        u = new
        if n % keep_every == 0:
            out[:, n // keep_every - 1] = u
    return out


def plane_wave_reflection(wg, kappa, dz=1.0):
    """Steady reflection coefficient of the discrete boundary for a wave exp(i kappa z) going down.

    phi_i = exp(i kappa (i - NZ) dz) + R exp(-i kappa (i - NZ) dz) solves every interior row with
    mu = A - (i/(K0 dz^2))(1 - cos(kappa dz)); the boundary phi_NZ (1 - B(mu)) = phi_{NZ-1} gives
    R = (exp(-i kappa dz) - (1 - B)) / ((1 - B) - exp(i kappa dz)). Crank-Nicolson does not enter:
    the kernel on a steady sequence is the impedance at the same mu (module docstring)."""
    kappa = np.asarray(kappa, float)
    B = discrete_B(wg, discrete_mu(wg, kappa.astype(complex), dz), dz)
    return (np.exp(-1j * kappa * dz) - (1.0 - B)) / ((1.0 - B) - np.exp(1j * kappa * dz))


def tilted_beam(wg, z, centre, width, grazing_deg):
    """Downward Gaussian beam exp(-((z - centre)/width)^2) exp(i K0 sin(theta) (z - centre))."""
    kz = wg.K0 * np.sin(np.radians(grazing_deg))
    return np.exp(-((z - centre) / width) ** 2) * np.exp(1j * kz * (z - centre))


def crank_nicolson_attenuation_fraction(mu, dr):
    """Fraction of the exact decay -Re(mu) dr per step that the factor (1 + h mu)/(1 - h mu)
    applies: 1/(1 + (h Im mu)^2) for small Re mu."""
    h = dr / 2.0
    lam = (1.0 + h * mu) / (1.0 - h * mu)
    return np.log(np.abs(lam)) / (np.real(mu) * dr)


def continuous_field_cn(wg, modes, z, steps, dr):
    """Depth-continuous modes advanced by the Crank-Nicolson factor of a range step dr instead of
    exp(mu dr): the exact solution of the range-discretised, depth-continuous equation. Its
    difference from the march isolates the depth discretisation; its difference from
    `continuous_field` is the range discretisation."""
    h = dr / 2.0
    lam = (1.0 + h * modes.mu) / (1.0 - h * modes.mu)
    psi = np.sin(np.outer(np.asarray(z, float), modes.gamma)) * modes.amp[None, :]
    return psi @ np.exp(np.outer(np.log(lam), np.asarray(steps, float)))
