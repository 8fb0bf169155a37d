#!/usr/bin/python3
"""Arrivals of a 50-150 Hz pulse: the band's fields synthesised into time series at every depth, at
5, 10 and 20 km, in the example's environment and in an isovelocity one, whose first arrivals are
compared with the group speeds of its modes (tools/pekeris.py).

    PYTHONPATH=build/python examples/pulse.py          # pulse.png in the working directory

The source is a Hann-windowed 4-cycle tone burst at 100 Hz, whose spectrum's main lobe is 50-150 Hz;
the band is 50, 50.5, ..., 150 Hz (df = 0.5 Hz: two seconds of reduced time tau = t - r/c0 before
the synthesis wraps round). The band is marched in sub-bands of --chunk frequencies, each a
pemarch.Band (a model per frequency: --chunk x 300 MB of address space on the default grid).
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy.signal import hilbert

import pemarch
from figure_output import add_figure_options, figure_path

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import pekeris as pk  # noqa: E402

FREQUENCIES = np.arange(50.0, 150.0 + 0.25, 0.5)
SOURCE = pemarch.tone_burst(100.0, cycles=4.0)
RANGES_KM = (5.0, 10.0, 20.0)
SAMPLE_RATE = 4000.0  # Hz
START = -0.1          # s of reduced time


def field_columns(environment, frequencies, steps, chunk):
    """u[k, i-1, j]: the field of frequency k at depth point i and range step steps[j], marched
    in bands of `chunk` frequencies."""
    parts = []
    for first in range(0, len(frequencies), chunk):
        band = pemarch.Band(environment, frequencies[first:first + chunk])
        parts.append(band.field()[:, :, steps])
        del band
    return np.concatenate(parts)


def envelopes(u, ranges):
    """|analytic signal| of the pulse at every depth point, (N, NZ) for each range."""
    out = []
    for j, r in enumerate(ranges):
        p = pemarch.synthesize(FREQUENCIES, u[:, :, j], r, SOURCE, SAMPLE_RATE, START)
        out.append(np.abs(hilbert(p, axis=0)))
    return out


def peak(e, tau, threshold=0.0):
    """The first local maximum of e above threshold * max(e), refined by a parabola (s)."""
    e = e / e.max()
    k = next(k for k in range(1, len(e) - 1) if e[k] >= e[k - 1] and e[k] > e[k + 1] and e[k] > threshold)
    y0, y1, y2 = e[k - 1:k + 2]
    return tau[k] + 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2) * (tau[1] - tau[0])


def pekeris_waveguide(environment, c, frequency):
    e = environment
    return pk.Waveguide(frequency, e.source_depth, c=c, c0=e.c0, rho_w=e.water_density,
                        att_w=e.water_attenuation, c_b=e.bottom_speed, rho_b=e.bottom_density,
                        att_b=e.bottom_attenuation, depth=240.0)


def group_slowness(environment, c, modes, h=0.05):
    """Reduced group slowness (s/m) of the march's own modes 1..modes at 100 Hz: the Crank-Nicolson
    factor lambda per step of 5 m gives d(arg lambda)/d(2 pi f) / 5 m; the speed is
    1 / (1/c0 + that)."""
    lo, hi = (pk.discrete_modes(pekeris_waveguide(environment, c, 100.0 + s)) for s in (-h, h))
    return np.angle(hi.lam[:modes] / lo.lam[:modes]) / (2 * np.pi * 2 * h) / 5.0


def mode_arrivals(environment, c, u, ranges, modes):
    """Each of the modes 1..modes alone, the field of each frequency projected on the mode's shape
    sin(gamma z) at depth points 1..NZ-1: its arrival (envelope peak, s of reduced time), the
    centroid of its envelope squared, and the centroid predicted from its group slowness s_g(f)
    over the band, sum_k w_k r s_g(f_k) / sum_k w_k with w_k = |S(f_k) c_k|^2 (the first moment
    of |analytic signal|^2 in time is the spectrum-weighted phase derivative); each (modes, ranges)."""
    shapes = [pk.discrete_modes(pekeris_waveguide(environment, c, f)) for f in FREQUENCIES]
    z = np.arange(1, 240, dtype=float)
    tau = START + np.arange(int(round(SAMPLE_RATE / (FREQUENCIES[1] - FREQUENCIES[0])))) / SAMPLE_RATE
    spectrum = SOURCE(FREQUENCIES)
    arrival, centroid, predicted = (np.empty((modes, len(ranges))) for _ in range(3))
    for m in range(modes):
        lam = np.array([s.lam[m] for s in shapes])
        slowness = np.gradient(np.unwrap(np.angle(lam)), 2 * np.pi * FREQUENCIES) / 5.0
        coefficient = np.array([[np.sin(s.gamma[m] * z) @ u[k, :239, j] for j in range(len(ranges))]
                                for k, s in enumerate(shapes)])
        for j, r in enumerate(ranges):
            p = pemarch.synthesize(FREQUENCIES, coefficient[:, j], r, spectrum, SAMPLE_RATE, START)
            e = np.abs(hilbert(p))
            arrival[m, j] = peak(e, tau, threshold=0.5)
            centroid[m, j] = np.sum(tau * e ** 2) / np.sum(e ** 2)
            w = np.abs(spectrum * coefficient[:, j]) ** 2
            predicted[m, j] = np.sum(w * r * slowness) / np.sum(w)
    return arrival, centroid, predicted


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--input", default=os.path.join(HERE, "input.inp"))
    p.add_argument("--chunk", type=int, default=16, help="frequencies per band (default 16)")
    add_figure_options(p, "pulse.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    if path is None:
        p.error("--plot none: the figure is what this example makes")
    environment = pemarch.read_input(args.input)
    c_iso = 1500.0
    isovelocity = environment.replace(profile_depths=[0.0, 240.0], profile_speeds=[c_iso, c_iso])
    grid = pemarch.Grid()
    steps = [int(round(r * 1e3 / grid.range_step)) for r in RANGES_KM]
    ranges = [n * grid.range_step for n in steps]

    t0 = time.perf_counter()
    u = field_columns(environment, FREQUENCIES, steps, args.chunk)
    u_iso = field_columns(isovelocity, FREQUENCIES, steps, args.chunk)
    print(f"{2 * len(FREQUENCIES)} forward marches in {time.perf_counter() - t0:.1f} s "
          f"(bands of {args.chunk} frequencies on {len(os.sched_getaffinity(0))} CPUs)")
    tau = pemarch.broadband.reduced_times(FREQUENCIES, SAMPLE_RATE, START)
    patterns, patterns_iso = envelopes(u, ranges), envelopes(u_iso, ranges)

    modes = 4
    s = group_slowness(environment, c_iso, modes)
    speeds = 1.0 / (1.0 / environment.c0 + s)
    arrival, centroid, predicted = mode_arrivals(environment, c_iso, u_iso, ranges, modes)
    print(f"isovelocity {c_iso:g} m/s, 240 m, bottom {environment.bottom_speed:g} m/s: group speeds at "
          "100 Hz of modes 1-4 " + ", ".join(f"{v:.3f}" for v in speeds) + " m/s")
    first = [peak(np.sqrt(np.sum(e ** 2, axis=1)), tau, threshold=0.3) for e in patterns_iso]
    rows = [("first arrival, envelope over depth", first),
            ("mode 1 at its group speed at 100 Hz", [r * s[0] for r in ranges]),
            ("mode 1 alone, envelope peak", arrival[0]),
            ("mode 1 alone, envelope centroid", centroid[0]),
            ("mode 1 from its group speed over the band", predicted[0])]
    for m in range(1, modes):
        rows.append((f"mode {m + 1} alone, centroid - band prediction", centroid[m] - predicted[m]))
    print(f"{'reduced times t - r/c0 (ms)':44s}" + "".join(f"{r / 1e3:8.0f} km" for r in ranges))
    for name, values in rows:
        print(f"  {name:42s}" + "".join(f"{1e3 * v:11.3f}" for v in values))
    for j, r in enumerate(ranges):
        t = r / environment.c0 + arrival[0, j]
        print(f"{r / 1e3:3.0f} km: mode 1 arrives at {t:.5f} s, {r / t:.3f} m/s against its group speed "
              f"{speeds[0]:.3f} m/s at 100 Hz")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    z = grid.depth_step * np.arange(1, grid.depth_points + 1)
    window = (tau >= -0.05) & (tau <= 0.9)
    fig, axes = plt.subplots(2, 3, figsize=(13, 7.5), sharey=True, sharex=True)
    for row, (name, pattern) in enumerate((("example environment", patterns),
                                           (f"isovelocity {c_iso:g} m/s", patterns_iso))):
        for j, r in enumerate(ranges):
            ax = axes[row, j]
            e = pattern[j][window]
            level = 20 * np.log10(np.maximum(e / e.max(), 1e-6))
            im = ax.pcolormesh(1e3 * tau[window], z, level.T, vmin=-40, vmax=0, cmap="viridis",
                               shading="nearest", rasterized=True)
            if row == 1:
                for m in range(modes):
                    ax.axvline(1e3 * r * s[m], color="w", lw=0.7, ls=":")
                ax.set_xlabel("reduced time t - r/c0 (ms)")
            ax.set_title(f"{name}, {r / 1e3:g} km", fontsize=10)
    for ax in axes[:, 0]:
        ax.set_ylabel("depth (m)")
    axes[0, 0].invert_yaxis()
    fig.colorbar(im, ax=axes, label="envelope (dB re its peak)", shrink=0.8)
    fig.suptitle("Arrivals of a 50-150 Hz pulse (Hann 4-cycle burst at 100 Hz, source "
                 f"{environment.source_depth:g} m; c0 = {environment.c0:g} m/s); dotted: modes 1-4 at their "
                 "group speeds", fontsize=11)
    fig.savefig(path, dpi=110)
    print(f"wrote {path}")


if __name__ == "__main__":
    main()
