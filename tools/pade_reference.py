#!/usr/bin/python3
"""High-precision Padé coefficients of the split-step range step, for tests and documentation.

    tools/pade_reference.py [--betas | --phase]

The (n, n) Padé approximant of exp(i sigma (sqrt(1 + X) - 1)) at 80 digits (mpmath, Debian's
python3-mpmath): Taylor coefficients, the Toeplitz system of the denominator, its roots, and
beta_j = -1/root sorted by arg(beta) ascending. --betas prints them as C++ table rows for
sigma = 1, 5.235987755982989 (K0 DR at 250 Hz, 1500 m/s, 5 m), 20 and the ends of the accepted
range, 1e-12 and 1e8, n = 1..8; --phase prints the phase error in degrees per km of the exact Padé step against exp(i sigma (cos theta - 1)),
X = -sin^2 theta, at sigma = 5.235987755982989 and DR = 5 m, for n = 1, 2, 4, 8.
"""
import sys

import mpmath as mp

mp.mp.dps = 80
SIGMAS = (1.0, 5.235987755982989, 20.0, 1e-12, 1e8)


def pade_betas(sigma, n):
    sig = mp.mpf(sigma)
    c = mp.taylor(lambda x: mp.exp(1j * sig * (mp.sqrt(1 + x) - 1)), 0, 2 * n)
    a = mp.matrix(n, n)
    for r, k in enumerate(range(n + 1, 2 * n + 1)):
        for col, j in enumerate(range(1, n + 1)):
            a[r, col] = c[k - j]
    rhs = mp.matrix([-c[k] for k in range(n + 1, 2 * n + 1)])
    qq = mp.lu_solve(a, rhs)
    q = [mp.mpf(1)] + [qq[i] for i in range(n)]
    roots = mp.polyroots(q[::-1], maxsteps=400, extraprec=400)
    betas = [-1 / r for r in roots]
    return sorted(betas, key=lambda b: mp.arg(b))


def phase_error_deg_per_km(sigma, n, theta_deg, dr=5.0):
    betas = pade_betas(sigma, n)
    x = -mp.sin(mp.radians(theta_deg)) ** 2
    p = mp.mpf(1)
    for b in betas:
        p *= (1 + mp.conj(b) * x) / (1 + b * x)
    exact = mp.exp(1j * mp.mpf(sigma) * (mp.cos(mp.radians(theta_deg)) - 1))
    return abs(mp.degrees(mp.arg(p / exact))) * 1000 / dr


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "--betas"
    if mode == "--betas":
        for sigma in SIGMAS:
            for n in range(1, 9):
                for j, b in enumerate(pade_betas(sigma, n), 1):
                    print(f"    {{{sigma!r}, {n}, {j}, {{{mp.nstr(b.real, 20)}, {mp.nstr(b.imag, 20)}}}}},")
    else:
        angles = (5, 10, 20, 30, 40, 50, 60, 70, 80)
        print("theta " + " ".join(f"n={n:<9d}" for n in (1, 2, 4, 8)))
        for t in angles:
            print(f"{t:5d} " + " ".join(f"{float(phase_error_deg_per_km(SIGMAS[1], n, t)):.2e} "
                                        for n in (1, 2, 4, 8)))


if __name__ == "__main__":
    main()
