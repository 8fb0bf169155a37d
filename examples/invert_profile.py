#!/usr/bin/python3
"""Sound-speed inversion of transmission loss with the adjoint gradient.

Synthetic measurements: the loss of a true summer-thermocline profile (examples/input.inp, with
the 100 Hz source in the thermocline at 30 m) at a vertical array of receivers (every 4 m) at
several ranges (5, 10 and 20 km). The unknown profile is a background plus a few cubic B-splines
in depth; the starting profile is a climatological guess with the thermocline at half its
strength; the cost J = 1/2 sum (loss - measured)^2 and its gradient
cost one forward and one adjoint march per evaluation; scipy's L-BFGS-B minimises it.

    PYTHONPATH=build/python examples/invert_profile.py                 # draws docs/inversion.png
    PYTHONPATH=build/python examples/invert_profile.py --noise 1       # 1 dB Gaussian noise
    PYTHONPATH=build/python examples/invert_profile.py --start-fraction 0 --plot none   # too far
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy.interpolate import BSpline
from scipy.optimize import minimize

import pemarch

HERE = os.path.dirname(os.path.abspath(__file__))


def spline_basis(depths, n_basis, bottom):
    """Cubic B-splines on [0, bottom] m with uniform knots, one column per function."""
    inner = np.linspace(0.0, bottom, n_basis - 2)
    knots = np.concatenate([[0.0] * 3, inner, [bottom] * 3])
    return BSpline.design_matrix(depths, knots, 3).toarray()


def setup(n_basis=8, ranges_km=(5.0, 10.0, 20.0), receiver_spacing=4.0, grid=None, source_depth=30.0):
    """The model, the basis, the background and the true profile, and the receivers."""
    e = pemarch.read_input(os.path.join(HERE, "input.inp"))
    environment = pemarch.Environment(e.frequency, source_depth, e.c0, e.profile_depths, e.profile_speeds,
                                      e.water_density, e.water_attenuation, e.bottom_speed, e.bottom_density,
                                      e.bottom_attenuation)
    model = pemarch.Model(environment, grid or pemarch.Grid())
    z = model.depths
    bottom = z[-1]
    basis = spline_basis(z, n_basis, bottom)
    # Background: a gentle gradient without the thermocline, from 1505 m/s at the surface to the
    # bottom water's 1490.2 m/s.
    background = 1505.0 + (1490.2 - 1505.0) * z / bottom
    # The truth: the summer thermocline of examples/input.inp, projected onto the basis so that
    # the inversion can reach it exactly.
    a_true, *_ = np.linalg.lstsq(basis, model.profile - background, rcond=None)
    c_true = background + basis @ a_true
    depth_index = np.flatnonzero(np.isclose(np.mod(z, receiver_spacing), 0.0))
    range_index = np.array([np.argmin(np.abs(model.ranges - 1e3 * r)) for r in ranges_km])
    return model, basis, background, a_true, c_true, (depth_index[:, None], range_index[None, :])


def invert(n_basis=8, ranges_km=(5.0, 10.0, 20.0), receiver_spacing=4.0, maxiter=150, noise_db=0.0,
           start_fraction=0.5, seed=1, grid=None, verbose=True):
    """Runs the inversion; returns a dict with the profiles and the history per iteration."""
    model, basis, background, a_true, c_true, obs = setup(n_basis, ranges_km, receiver_spacing, grid)
    rng = np.random.default_rng(seed)
    measured = model.loss(c_true)[obs]
    measured = measured + noise_db * rng.standard_normal(measured.shape)
    seed_array = np.zeros((model.grid.depth_points, model.grid.range_steps))

    def profile(a):
        return background + basis @ a

    def cost(a):
        c = profile(a)
        residual = model.loss(c)[obs] - measured       # one forward march
        seed_array[obs] = residual                       # dJ/dloss
        g = basis.T @ model.gradient(seed_array, c)      # one adjoint march, same trajectory
        return 0.5 * float(np.sum(residual ** 2)), g

    def rms_error(a):
        return float(np.sqrt(np.mean((profile(a) - c_true) ** 2)))

    history = {"J": [], "gradient_norm": [], "rms_error": []}
    last = {}

    def record(a):
        j, g = last["value"] if np.array_equal(last.get("a"), a) else cost(a)
        history["J"].append(j)
        history["gradient_norm"].append(float(np.linalg.norm(g)))
        history["rms_error"].append(rms_error(a))
        if verbose:
            print(f"{len(history['J']) - 1:4d}  J = {j:12.5e}  |grad| = {history['gradient_norm'][-1]:10.3e}"
                  f"  rms profile error = {history['rms_error'][-1]:8.4f} m/s", flush=True)

    def fun(a):
        last["a"] = a.copy()
        last["value"] = cost(a)
        return last["value"]

    a0 = start_fraction * a_true  # the thermocline at that fraction of its strength
    t0 = time.perf_counter()
    record(a0)
    result = minimize(fun, a0, jac=True, method="L-BFGS-B", callback=record,
                      options={"maxiter": maxiter, "ftol": 1e-15, "gtol": 1e-10})
    wall = time.perf_counter() - t0
    if verbose:
        print(f"{result.nit} iterations, {result.nfev} evaluations, {wall:.1f} s: {result.message}")
        print(f"rms profile error: start {history['rms_error'][0]:.4f} m/s, "
              f"result {rms_error(result.x):.4f} m/s; J = {result.fun:.5e}")
    return {"depths": model.depths, "true": c_true, "start": profile(a0), "result": profile(result.x),
            "history": history, "iterations": result.nit, "evaluations": result.nfev, "wall": wall,
            "J": float(result.fun), "start_error": history["rms_error"][0], "error": rms_error(result.x)}


def draw(out, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(10, 5))
    z = out["depths"]
    ax1.plot(out["true"], z, "k-", lw=2, label="true")
    ax1.plot(out["start"], z, "b--", label="start")
    ax1.plot(out["result"], z, "r:", lw=2, label="recovered")
    ax1.invert_yaxis()
    ax1.set_xlabel("sound speed (m/s)")
    ax1.set_ylabel("depth (m)")
    ax1.set_title("profiles")
    ax1.legend(loc="lower left")
    it = np.arange(len(out["history"]["J"]))
    ax2.semilogy(it, out["history"]["J"], "k.-", label="J (dB$^2$)")
    ax2.semilogy(it, out["history"]["rms_error"], "r.-", label="rms profile error (m/s)")
    ax2.set_xlabel("L-BFGS-B iteration")
    ax2.set_title("cost and profile error")
    ax2.grid(True, which="both", alpha=0.3)
    ax2.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"wrote {path}")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--basis", type=int, default=8, help="number of B-splines (default 8)")
    p.add_argument("--ranges", type=float, nargs="+", default=[5.0, 10.0, 20.0], help="receiver ranges, km")
    p.add_argument("--spacing", type=float, default=4.0, help="receiver spacing in depth, m")
    p.add_argument("--maxiter", type=int, default=150)
    p.add_argument("--noise", type=float, default=0.0, help="standard deviation of Gaussian noise on the loss, dB")
    p.add_argument("--start-fraction", type=float, default=0.5,
                   help="strength of the thermocline in the starting profile, 0 (background) to 1 (truth)")
    p.add_argument("--plot", default=os.path.join(HERE, "..", "docs", "inversion.png"),
                   help="figure to write, or 'none'")
    args = p.parse_args(argv)
    out = invert(args.basis, tuple(args.ranges), args.spacing, args.maxiter, args.noise, args.start_fraction)
    if args.plot != "none":
        draw(out, os.path.normpath(args.plot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
