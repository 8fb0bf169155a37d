"""Normal-mode references for the march over a range-dependent water column (a section).

The water column's sound speed c_i (depth point i = 1..NZ, step dz) varies with range; the bottom
half-space, the water's density and attenuation, the frequency and C0 do not. At range step n the
march advances the envelope with the three-point operator formed from the profile of that step,

    M_n(mu) = tridiag(o, A_i(n) - 2 o, o) on points 1..NZ-1,  + g(mu) at the last diagonal entry,
    A_i = i (K0 / 2) (W_i - 1),  W_i = (C0 / c_i)^2 (1 + i att_w / D),  o = i / (2 K0 dz^2),

with g(mu) = o / (1 - B(mu)), B = dz Z(mu) the half-space impedance of tools/pekeris.py (the
nonlocal boundary's kernel on a sequence lambda^n is that impedance, so these are the march's own
modes). Everything here is written from that equation and tools/pekeris.py's notation.

Modes of one profile (`modes_of`)
    A mode solves the nonlinear eigenproblem M(mu) phi = mu phi. With phi_0 = 0 and phi_1 = 1 the
    rows 1..NZ-2 give phi_(i+1) = ((mu - d_i) phi_i - o phi_(i-1)) / o (d_i = A_i - 2 o), and mu is
    a root of the last row, F(mu) = o phi_(NZ-2) + (d_(NZ-1) + g(mu) - mu) phi_(NZ-1), found by
    Newton with dF/dmu from the same recurrence differentiated in mu. The starting values are the
    eigenvalues of the linear matrix M(mu*) in the trapped band. M is complex symmetric, and the
    modes are normalised to

        <phi, phi> = phi^T phi - g'(mu) phi_(NZ-1)^2 = 1        (points 1..NZ-1)

    where the second term is the half-space's part: for two modes of any two water columns over the
    same bottom, Green's identity on the rows leaves the boundary term
    <phi_a, phi_b> = phi_a^T phi_b - [(g(mu_a) - g(mu_b)) / (mu_a - mu_b)] phi_a,NZ-1 phi_b,NZ-1,
    a property of the bottom and the two exponents alone, and two modes of one column are
    orthogonal in it (tools/pekeris.py, reference 1).

Adiabatic sum (`adiabatic_field`)
    Modes followed in range without coupling:
    u_i^n = sum_m a_m phi_m,i(n) prod_(k=1..n) lambda_m(k),
    lambda_m(k) = (1 + h mu_m(k)) / (1 - h mu_m(k)), h = dr / 2, the Crank-Nicolson factor of the
    operator of step k, a_m = <phi_m(0), u0> with the modes of the profile at r = 0. This is the
    envelope form of p = sum_m phi_m(z_s; 0) phi_m(z; r) exp(i int k_m dr) / sqrt(r): in the
    narrow-angle equation the mode amplitude is constant when the modes keep unit norm (the
    derivative of <phi_m, phi_m> = 1 along range removes the diagonal coupling term), and the
    1/sqrt(k_m) of the Helmholtz form is the reference 1/sqrt(K0) of the envelope.

Coupled modes of every step (`coupled_field`)
    The march's operator is constant over each range step and changes between steps, so the
    one-way coupled-mode solution of the march's own equation is mode matching (below) at every
    step: b(n) = lambda(n) C(n, n-1) b(n-1). Against the adiabatic sum it measures the coupling
    the adiabatic approximation drops; against the march, the range treatment alone.

Mode matching at a step (`step_field`)
    The profile changes between steps n0 and n0 + 1. Left modes carry the field to n0; the
    narrow-angle equation is first order in range, so the field (water and half-space) is
    continuous across the step and its amplitudes on the right modes are the projections
    b_k = sum_j <phi^R_k, phi^L_j> c_j, c_j = a_j prod lambda^L_j, with the bilinear form above (the
    right modes are orthonormal in it). Beyond the step the right modes advance with their own
    factors. Dropping the coupling (b_k = c_k, the adiabatic step) is the comparison that shows
    what the coupling is worth. The energy-conserving one-way coupled-mode form of the Helmholtz
    equation scales the projection by sqrt(k_j / k_k), k = K0 - i mu (mode flux ~ k |amplitude|^2,
    the projection of flux-normalised amplitudes sqrt(k) a is orthogonal); the narrow-angle
    equation conserves sum |b_k|^2 instead, and `flux_matching=True` gives that form to measure the
    difference.
"""

from dataclasses import dataclass

import numpy as np

import pekeris as pk


@dataclass(frozen=True)
class Column:
    """What does not change along the section: the source, C0, the water's density and
    attenuation, the bottom, and the grid (depth points 1..nz, steps of dz and dr)."""

    frequency: float
    source_depth: float
    c0: float = 1500.0
    rho_w: float = 1.0
    att_w: float = 0.0
    c_b: float = 1700.0
    rho_b: float = 1.9
    att_b: float = 0.5
    nz: int = 240
    dz: float = 1.0
    dr: float = 5.0

    def waveguide(self):
        """The Pekeris waveguide with this bottom (for its K0, W_b, impedance and source)."""
        return pk.Waveguide(self.frequency, self.source_depth, c=self.c0, c0=self.c0,
                            rho_w=self.rho_w, att_w=self.att_w, c_b=self.c_b, rho_b=self.rho_b,
                            att_b=self.att_b, depth=self.nz * self.dz)

    @property
    def depths(self):
        return np.arange(1, self.nz + 1) * self.dz


def potential(col, c):
    """A_i = i (K0/2)(W_i - 1) for sound speeds c (any shape)."""
    wg = col.waveguide()
    n2 = (col.c0 / np.asarray(c, float)) ** 2
    W = n2 * (1.0 + 1j * col.att_w / pk.ATTEN_DB)
    return 1j * 0.5 * wg.K0 * (W - 1.0)


def _g(col, mu):
    """g(mu) = o / (1 - B(mu)) and g'(mu)."""
    wg = col.waveguide()
    o = 1j / (2.0 * wg.K0 * col.dz ** 2)
    B = pk.discrete_B(wg, mu, col.dz)
    s = pk.decaying_root((wg.Wb - 1.0) + 2j * mu / wg.K0)
    dB = -(col.rho_w / col.rho_b) * col.dz / s
    return o / (1.0 - B), o * dB / (1.0 - B) ** 2


def g_quotient(col, a, b):
    """(g(a) - g(b)) / (a - b), g'(a) where a == b; broadcasting."""
    a, b = np.broadcast_arrays(np.asarray(a, complex), np.asarray(b, complex))
    ga, dga = _g(col, a)
    gb, _ = _g(col, b)
    same = np.abs(a - b) <= 1e-13 * np.abs(a)
    with np.errstate(invalid="ignore", divide="ignore"):
        q = (ga - gb) / (a - b)
    return np.where(same, dga, q)


def _shoot(col, d, mu):
    """phi (points 1..NZ-1, phi_1 = 1), F(mu) and dF/dmu for diagonals d (nz-1, ...) and
    exponents mu (...)."""
    wg = col.waveguide()
    o = 1j / (2.0 * wg.K0 * col.dz ** 2)
    m = col.nz - 1
    phi = np.empty((m,) + mu.shape, complex)
    dphi = np.empty_like(phi)
    phi[0], dphi[0] = 1.0, 0.0
    prev, dprev = np.zeros_like(mu), np.zeros_like(mu)
    for i in range(m - 1):
        phi[i + 1] = ((mu - d[i]) * phi[i] - o * prev) / o
        dphi[i + 1] = (phi[i] + (mu - d[i]) * dphi[i] - o * dprev) / o
        prev, dprev = phi[i], dphi[i]
    g, dg = _g(col, mu)
    F = o * phi[m - 2] + (d[m - 1] + g - mu) * phi[m - 1]
    dF = o * dphi[m - 2] + (dg - 1.0) * phi[m - 1] + (d[m - 1] + g - mu) * dphi[m - 1]
    return phi, F, dF


def _newton(col, d, mu, tol=1e-11, maxit=40):
    """Newton on F(mu) until the steps fall below tol max(|mu|, 0.01 K0) (the rounding of the
    recurrence leaves steps of a few 1e-13 of that), then one step more."""
    mu = np.array(mu, complex)
    scale = 0.01 * col.waveguide().K0
    for _ in range(maxit):
        _, F, dF = _shoot(col, d, mu)
        step = F / dF
        mu = mu - step
        if np.all(np.abs(step) <= tol * np.maximum(np.abs(mu), scale)):
            _, F, dF = _shoot(col, d, mu)
            return mu - F / dF
    raise RuntimeError("mode iteration did not converge")


@dataclass
class ColumnModes:
    """Modes of the operators of one or more profiles: mu[m, ...] and phi[i, m, ...] on points
    1..NZ (phi_NZ = phi_NZ-1 / (1 - B)), normalised to <phi, phi> = 1."""

    mu: np.ndarray
    phi: np.ndarray


def _normalise(col, d, mu):
    phi, _, _ = _shoot(col, d, mu)
    _, dg = _g(col, mu)
    norm = np.sum(phi ** 2, axis=0) - dg * phi[-1] ** 2
    phi = phi / np.sqrt(norm)
    B = pk.discrete_B(col.waveguide(), mu, col.dz)
    last = phi[-1] / (1.0 - B)
    return np.concatenate([phi, last[None]], axis=0)


def initial_modes(col, c):
    """Trapped modes of the operator of the profile c (nz values), in order of decreasing Im mu
    (mode 1 first): eigenvalues of the linear matrix M(mu*) in the trapped band, then Newton on
    the nonlinear problem. Returns mu (nmodes,)."""
    wg = col.waveguide()
    A = potential(col, c)
    o = 1j / (2.0 * wg.K0 * col.dz ** 2)
    m = col.nz - 1
    d = A[:m] - 2.0 * o
    band_lo = 0.5 * wg.K0 * (wg.Wb.real - 1.0)       # the lossless cut-off of Im mu
    mu_star = complex(0.0, 0.5 * (band_lo + np.max((A[:m] / 1j).real)))
    M = np.diag(d) + np.diag(np.full(m - 1, o), 1) + np.diag(np.full(m - 1, o), -1)
    M[-1, -1] += _g(col, mu_star)[0]
    ev = np.linalg.eigvals(M)
    ev = ev[ev.imag > band_lo - 0.1 * abs(band_lo)]   # and the modes just below the cut-off
    roots = []
    for e in ev:
        try:
            x = _newton(col, d, np.array([e]))[0]
        except (RuntimeError, FloatingPointError):
            continue
        s = pk.decaying_root((wg.Wb - 1.0) + 2j * x / wg.K0)
        if s.imag > 0 and all(abs(x - r) > 1e-9 * abs(x) for r in roots):
            roots.append(x)
    roots = np.array(sorted(roots, key=lambda x: -x.imag), complex)
    return roots


def follow(col, profiles, mu0, stages=40):
    """Modes of every profile of `profiles` (nz, K), followed from the modes mu0 of column 0 in
    `stages` groups of neighbouring profiles (each group starts from the last group's solution).
    Returns ColumnModes with mu (nmodes, K) and phi (nz, nmodes, K)."""
    wg = col.waveguide()
    o = 1j / (2.0 * wg.K0 * col.dz ** 2)
    m = col.nz - 1
    profiles = np.asarray(profiles, float)
    K = profiles.shape[1]
    d_all = potential(col, profiles[:m]) - 2.0 * o           # (m, K)
    mu = np.empty((len(mu0), K), complex)
    start = np.asarray(mu0, complex)
    bounds = np.linspace(0, K, min(stages, K) + 1).astype(int)
    for a, b in zip(bounds[:-1], bounds[1:]):
        d = d_all[:, None, a:b]                               # (m, 1, k)
        guess = np.repeat(start[:, None], b - a, axis=1)
        mu[:, a:b] = _newton(col, d, guess)
        start = mu[:, b - 1]
    phi = _normalise(col, d_all[:, None, :], mu)
    return ColumnModes(mu, phi)


def node_counts(modes):
    """Sign changes of Re phi in the water for each mode and profile: m - 1 for mode m when the
    modes are followed without jumping from one to another."""
    re = modes.phi[:-1].real
    big = np.abs(re) > 1e-6 * np.max(np.abs(re), axis=0)
    counts = np.zeros(re.shape[1:], int)
    for idx in np.ndindex(*re.shape[1:]):
        v = re[(slice(None),) + idx][big[(slice(None),) + idx]]
        counts[idx] = int(np.sum(np.sign(v[1:]) != np.sign(v[:-1])))
    return counts


def cn_factor(col, mu):
    h = col.dr / 2.0
    return (1.0 + h * mu) / (1.0 - h * mu)


def step_profiles(section_ranges, section_profiles, steps, dr):
    """The profile of each range step n (at n dr): linear in range between the section's nodes,
    the first or last outside. Returns (nz, len(steps))."""
    r = np.asarray(steps, float) * dr
    R = np.asarray(section_ranges, float)
    P = np.asarray(section_profiles, float)
    out = np.empty((P.shape[0], len(r)))
    for k, x in enumerate(r):
        if x <= R[0]:
            out[:, k] = P[:, 0]
        elif x >= R[-1]:
            out[:, k] = P[:, -1]
        else:
            j = int(np.searchsorted(R, x, side="right")) - 1
            w = (x - R[j]) / (R[j + 1] - R[j])
            out[:, k] = P[:, j] + w * (P[:, j + 1] - P[:, j])
    return out


def adiabatic_field(col, section_ranges, section_profiles, nr, out_steps, stages=40):
    """The adiabatic sum on points 1..NZ at range steps `out_steps`, shape (nz, len(out_steps)),
    and the modes of every step 0..nr (ColumnModes, for checks)."""
    wg = col.waveguide()
    steps = np.arange(0, nr + 1)
    prof = step_profiles(section_ranges, section_profiles, steps, col.dr)
    mu0 = initial_modes(col, prof[:, 0])
    modes = follow(col, prof, mu0, stages=stages)
    u0 = pk.starting_field(wg, col.depths)
    a = u0[:-1] @ modes.phi[:-1, :, 0]
    loglam = np.log(cn_factor(col, modes.mu))                 # (nmodes, nr + 1); column 0 unused
    phase = np.cumsum(np.concatenate([np.zeros((len(mu0), 1)), loglam[:, 1:]], axis=1), axis=1)
    out_steps = np.asarray(out_steps)
    coef = a[:, None] * np.exp(phase[:, out_steps])           # (nmodes, K)
    u = np.einsum("imk,mk->ik", modes.phi[:, :, out_steps], coef)
    return u, modes


def coupled_field(col, section_ranges, section_profiles, nr, out_steps, stages=40):
    """One-way coupled modes over the section as the march sees it, an operator per range step:
    at every step n the amplitudes are projected from the modes of step n - 1 onto those of step n
    (b(n) = lambda(n) C(n, n-1) b(n-1), C the overlaps of `overlap`, b(0) = <phi(1), u0> with the
    operator of step 1 for step 0's). The adiabatic sum is this with C replaced by its diagonal.
    Returns the field on points 1..NZ at `out_steps`, shape (nz, len(out_steps))."""
    wg = col.waveguide()
    steps = np.arange(1, nr + 1)
    prof = step_profiles(section_ranges, section_profiles, steps, col.dr)
    modes = follow(col, prof, initial_modes(col, prof[:, 0]), stages=stages)
    mu, phi = modes.mu, modes.phi                             # (nm, nr), (nz, nm, nr)
    lam = cn_factor(col, mu)
    b = pk.starting_field(wg, col.depths)[:-1] @ phi[:-1, :, 0] * lam[:, 0]
    want = {int(n): k for k, n in enumerate(np.asarray(out_steps))}
    u = np.empty((col.nz, len(want)), complex)
    for n in range(1, nr + 1):
        j = n - 1
        if j > 0:
            if np.any(prof[:, j] != prof[:, j - 1]):
                b = overlap(col, mu[:, j - 1], phi[:, :, j - 1], mu[:, j], phi[:, :, j]) @ b
            b = lam[:, j] * b
        if n in want:
            u[:, want[n]] = phi[:, :, j] @ b
    return u


def overlap(col, left_mu, left_phi, right_mu, right_phi):
    """C[k, j] = <phi^R_k, phi^L_j> (the bilinear form of the module docstring)."""
    water = right_phi[:-1].T @ left_phi[:-1]
    q = g_quotient(col, right_mu[:, None], left_mu[None, :])
    return water - q * np.outer(right_phi[-2], left_phi[-2])


def step_field(col, left, right, n0, out_steps, coupled=True, flux_matching=False):
    """Left profile on steps 1..n0, right profile from step n0 + 1: the mode-matching solution on
    points 1..NZ at `out_steps`. Returns the field, the left and right modes (mu, phi) and the
    part of the field at the step that the right modes leave out, |u - sum_k b_k phi^R_k| / |u|
    over the water (what goes to the right operator's continuous spectrum)."""
    wg = col.waveguide()
    muL = initial_modes(col, left)
    muR = initial_modes(col, right)
    L = follow(col, np.asarray(left, float)[:, None], muL, stages=1)
    R = follow(col, np.asarray(right, float)[:, None], muR, stages=1)
    muL, phiL = L.mu[:, 0], L.phi[:, :, 0]
    muR, phiR = R.mu[:, 0], R.phi[:, :, 0]
    u0 = pk.starting_field(wg, col.depths)
    a = u0[:-1] @ phiL[:-1]
    lamL, lamR = cn_factor(col, muL), cn_factor(col, muR)
    c = a * lamL ** n0
    if coupled:
        C = overlap(col, muL, phiL, muR, phiR)
        if flux_matching:
            kL, kR = wg.K0 - 1j * muL, wg.K0 - 1j * muR
            C = C * np.sqrt(kL[None, :] / kR[:, None])
        b = C @ c
    else:
        n = min(len(muL), len(muR))
        b = np.zeros(len(muR), complex)
        b[:n] = c[:n]
    out_steps = np.asarray(out_steps)
    u = np.empty((col.nz, len(out_steps)), complex)
    before = out_steps <= n0
    u[:, before] = phiL @ (a[:, None] * lamL[:, None] ** out_steps[None, before])
    u[:, ~before] = phiR @ (b[:, None] * lamR[:, None] ** (out_steps[None, ~before] - n0))
    at_step = phiL[:-1] @ c
    residual = np.linalg.norm(at_step - phiR[:-1] @ b) / np.linalg.norm(at_step)
    return u, (muL, phiL), (muR, phiR), float(residual)
