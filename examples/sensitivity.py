#!/usr/bin/python3
"""Sensitivity kernel: the gradient of one receiver's loss with respect to the profile, for each
receiver range, from one forward march and one adjoint march per range.

    PYTHONPATH=build/python examples/sensitivity.py --depth 60 --every 50   # docs/sensitivity.png
"""
import argparse
import os
import sys
import time

import numpy as np

import pemarch

HERE = os.path.dirname(os.path.abspath(__file__))


def kernel(model, depth_point, range_steps):
    """K[:, k] = d loss(depth_point, range_steps[k]) / d c, dB per m/s, shape (NZ, len(range_steps))."""
    seed = np.zeros((model.grid.depth_points, model.grid.range_steps))
    K = np.empty((model.grid.depth_points, len(range_steps)))
    for k, n in enumerate(range_steps):
        seed[depth_point - 1, n - 1] = 1.0  # J = loss(i, n): its seed is one unit at (i, n)
        K[:, k] = model.gradient(seed)      # the trajectory of model.profile is reused
        seed[depth_point - 1, n - 1] = 0.0
    return K


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--input", default=os.path.join(HERE, "input.inp"))
    p.add_argument("--depth", type=float, default=60.0, help="receiver depth, m (default 60)")
    p.add_argument("--every", type=int, default=50, help="a receiver every this many range steps")
    p.add_argument("--plot", default=os.path.join(HERE, "..", "docs", "sensitivity.png"))
    args = p.parse_args(argv)
    model = pemarch.Model(pemarch.read_input(args.input))
    i = int(np.argmin(np.abs(model.depths - args.depth))) + 1
    steps = np.arange(args.every, model.grid.range_steps + 1, args.every)
    t0 = time.perf_counter()
    K = kernel(model, i, steps)
    print(f"{len(steps)} adjoint marches in {time.perf_counter() - t0:.1f} s; receiver at {model.depths[i - 1]:g} m")
    print(f"largest |dL/dc|: {np.abs(K).max():.3g} dB per m/s")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import TwoSlopeNorm
    fig, (ax0, ax1) = plt.subplots(1, 2, figsize=(11, 5), gridspec_kw={"width_ratios": [1, 4]}, sharey=True)
    ax0.plot(model.profile, model.depths, "k-")
    ax0.set_xlabel("sound speed (m/s)")
    ax0.set_ylabel("depth (m)")
    ax0.invert_yaxis()
    limit = np.percentile(np.abs(K), 99)
    r_km = model.ranges[steps - 1] / 1e3
    im = ax1.pcolormesh(r_km, model.depths, K, cmap="RdBu_r", norm=TwoSlopeNorm(0.0, -limit, limit),
                        shading="nearest")
    ax1.plot(r_km, np.full_like(r_km, model.depths[i - 1]), "k:", lw=0.8)
    ax1.set_xlabel("receiver range (km)")
    e = model.environment
    ax1.set_title(f"d loss / d c for a receiver at {model.depths[i - 1]:g} m "
                  f"({e.frequency:g} Hz, source at {e.source_depth:g} m)")
    fig.colorbar(im, ax=ax1, label="dB per m/s (clipped at the 99th percentile)")
    fig.tight_layout()
    fig.savefig(os.path.normpath(args.plot), dpi=100)
    print(f"wrote {os.path.normpath(args.plot)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
