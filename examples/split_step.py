#!/usr/bin/python3
"""Steep angles and the split-step Padé forms: a Gaussian beam tilted 40 degrees down in uniform
water (100 Hz, 1500 m/s; beam 60 m wide at 800 m depth) marched 500 m on a 1 m x 5 m grid by the
narrow-angle march, the (1,1) wide-angle form and the split-step forms of 2 and 4 terms, against
the exact one-way propagator of the same depth grid, exp(i K0 r (sqrt(1 + X) - 1)) applied to each
Fourier component in depth with the three-point X. Draws |u| against depth at 500 m and prints
each march's relative L2 error.

    PYTHONPATH=build/python examples/split_step.py        # split_step_example.png here

A few seconds.
"""
import argparse
import warnings

import numpy as np

import pemarch
from figure_output import add_figure_options, figure_path

FREQUENCY, ANGLE = 100.0, 40.0
GRID = pemarch.Grid(2048, 1.0, 100, 5.0)
SCHEMES = ((None, "narrow angle"), (1, "wide angle (1,1)"), (2, "split-step, 2 terms"), (4, "split-step, 4 terms"))


def fields():
    """Depths (m), the exact field at the last step and each scheme's, as (label, field)."""
    k0 = 2.0 * np.pi * FREQUENCY / 1500.0
    dz, nz, steps, dr = GRID.depth_step, GRID.depth_points, GRID.range_steps, GRID.range_step
    z = dz * np.arange(1, nz + 1)
    u0 = np.exp(-(((z - 800.0) / 60.0) ** 2)) * np.exp(1j * k0 * np.sin(np.radians(ANGLE)) * z)
    kz = 2.0 * np.pi * np.fft.fftfreq(nz, dz)
    x = (2.0 * np.cos(kz * dz) - 2.0) / (k0 * dz) ** 2
    exact = np.fft.ifft(np.fft.fft(u0) * np.exp(1j * k0 * steps * dr * (np.sqrt((1.0 + x).astype(complex)) - 1.0)))
    env = pemarch.Environment(FREQUENCY, 400.0, 1500.0, [0.0, 5000.0], [1500.0, 1500.0], 1.0, 0.0, 1500.0, 1.0,
                              0.0)
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pemarch.PemarchWarning)  # the profile reaches below the grid
        for terms, label in SCHEMES:
            out.append((label, pemarch.Model(env, GRID, wide_angle=terms, start=u0).field()[:, steps]))
    return z, exact, out


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_figure_options(p, "split_step_example.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    z, exact, marched = fields()
    for label, u in marched:
        print(f"{label}: relative L2 error {np.linalg.norm(u - exact) / np.linalg.norm(exact):.2e}")
    if path is None:
        return
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 4))
    ax.plot(z, np.abs(exact), color="black", lw=2.2, label="exact one-way propagator")
    for (label, u), color in zip(marched, ("tab:orange", "tab:green", "tab:purple", "tab:blue")):
        ax.plot(z, np.abs(u), color=color, lw=1.0, ls="--" if label.endswith("4 terms") else "-", label=label)
    ax.set_xlim(900, 1500)
    ax.set_xlabel("depth (m)")
    ax.set_ylabel("|u| at 500 m")
    ax.set_title(f"{FREQUENCY:g} Hz beam tilted {ANGLE:g} degrees, 1 m x 5 m grid", fontsize=10)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=8, frameon=False)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
