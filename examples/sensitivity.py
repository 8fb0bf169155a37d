#!/usr/bin/python3
"""Sensitivity kernel: the derivative of one receiver's loss with respect to the sound speed at
every depth point and range step, dL/dc(z, r), from one forward and one adjoint march.

    PYTHONPATH=build/python examples/sensitivity.py       # receiver 60 m at 2 and 10 km: ./sensitivity.png
    PYTHONPATH=build/python examples/sensitivity.py --depth 30 --range 5000 --plot kernel.png

The kernel lives between the source and the receiver (the one-way march carries nothing back from
beyond the receiver's range): a banana from the source to the receiver, as wide as the angles that
reach both, filled with the bands where the paths that interfere at the receiver gain or lose
phase; beyond a few km the surface and the bottom fold it over the whole water column. Summed over
range it is the gradient with respect to the profile.
"""
import argparse
import os
import sys
import time

import numpy as np

import pemarch
from figure_output import add_figure_options, figure_path

HERE = os.path.dirname(os.path.abspath(__file__))


def receiver(model, depth, range_m):
    """Depth point and range step (1-based) nearest to (depth, range_m)."""
    i = int(np.argmin(np.abs(np.asarray(model.depths) - depth))) + 1
    n = int(np.argmin(np.abs(np.asarray(model.ranges) - range_m))) + 1
    return i, n


def kernel(model, depth_point, range_step, profile=None):
    """dL(depth_point, range_step)/dc(z_i, r_n), dB per m/s, shape (NZ, NR): one adjoint march."""
    seed = np.zeros((model.grid.depth_points, model.grid.range_steps))
    seed[depth_point - 1, range_step - 1] = 1.0  # J = loss(i, n): its seed is one unit at (i, n)
    return model.sensitivity(seed, profile)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--input", default=os.path.join(HERE, "input.inp"))
    p.add_argument("--depth", type=float, default=60.0, help="receiver depth, m (default 60)")
    p.add_argument("--range", type=float, nargs="+", default=[2000.0, 10000.0],
                   help="receiver ranges, m, one panel each (default 2000 10000)")
    add_figure_options(p, "sensitivity.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    if path is None:
        p.error("--plot none: the figure is what this example makes")
    model = pemarch.Model(pemarch.read_input(args.input))
    z, r = np.asarray(model.depths), np.asarray(model.ranges)
    loss = model.loss()
    panels = []
    for range_m in args.range:
        i, n = receiver(model, args.depth, range_m)
        t0 = time.perf_counter()
        K = kernel(model, i, n)
        took = time.perf_counter() - t0
        print(f"receiver at {z[i - 1]:g} m, {r[n - 1] / 1e3:g} km: loss {loss[i - 1, n - 1]:.2f} dB; "
              f"adjoint march in {took:.2f} s; largest |dL/dc| {np.abs(K).max():.3g} dB per m/s; "
              f"summed over range (the gradient for the profile) up to "
              f"{np.abs(K.sum(axis=1)).max():.3g} dB per m/s")
        panels.append((i, n, K))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import TwoSlopeNorm
    e = model.environment
    fig, axes = plt.subplots(len(panels), 2, figsize=(11, 3.6 * len(panels) + 0.6), squeeze=False,
                             gridspec_kw={"width_ratios": [1, 6]})
    for row, (i, n, K) in enumerate(panels):
        ax0, ax1 = axes[row]
        ax0.plot(model.profile, z, "k-")
        ax0.set_xlabel("sound speed (m/s)")
        ax0.set_ylabel("depth (m)")
        ax0.set_ylim(z[-1], 0.0)
        last = min(model.grid.range_steps, n + max(n // 40, 1))
        # per km of range: 1 m/s more over 1 km of range at one depth point changes the loss by
        # the kernel summed over the 1000/DR steps of that km
        per_km = K[:, :last] * (1000.0 / r[0])
        limit = np.percentile(np.abs(per_km), 99.5)
        im = ax1.pcolormesh(r[:last] / 1e3, z, per_km, cmap="RdBu_r",
                            norm=TwoSlopeNorm(0.0, -limit, limit), shading="nearest", rasterized=True)
        ax1.plot([0.0], [e.source_depth], "k*", ms=11)
        ax1.plot([r[n - 1] / 1e3], [z[i - 1]], "kv", ms=9)
        ax1.set_ylim(z[-1], 0.0)
        ax1.set_yticklabels([])
        ax1.set_xlabel("range (km)")
        # The markers are named in the title: a legend would hide part of the kernel.
        ax1.set_title(f"dL/dc(z, r) of the loss L at one receiver (triangle: {z[i - 1]:g} m, "
                      f"{r[n - 1] / 1e3:g} km; loss {loss[i - 1, n - 1]:.1f} dB), {e.frequency:g} Hz, "
                      f"source (star) at {e.source_depth:g} m", fontsize=10)
        fig.colorbar(im, ax=ax1, label="dB per (m/s · km), clipped at the 99.5th pct.", pad=0.01)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
