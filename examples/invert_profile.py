#!/usr/bin/python3
"""Sound-speed inversion of transmission loss with the adjoint gradient.

Synthetic measurements: the loss of a true summer-thermocline profile (examples/input.inp, with
the 100 Hz source in the thermocline at 30 m) at a vertical array of receivers (every 4 m) at
several ranges (5, 10 and 20 km). The unknown profile is a background plus a few cubic B-splines
in depth; the starting profile is a climatological guess with the thermocline at half its
strength; the cost J = 1/2 sum (loss - measured)^2 and its gradient
cost one forward and one adjoint march per evaluation; scipy's L-BFGS-B minimises it.

From the background alone (--start-fraction 0) the 100 Hz cost has many local minima and the
descent ends in a wrong one. With --continuation F1 F2 ... the array also measures the loss at
those frequencies (one model per frequency) and the minimisation runs in stages, the lowest
frequency first, each stage adding the next frequency to J and starting from the last stage's
result. It has to start low enough: at 5 Hz a single mode propagates in the 240 m of water and
the cost is smooth enough to descend from the background to the thermocline, and each stage's
result then lies in the next one's basin; 25 Hz is already too high a start (many modes, and
local minima as at 100 Hz).

    PYTHONPATH=build/python examples/invert_profile.py                 # draws ./inversion.png
    PYTHONPATH=build/python examples/invert_profile.py --out figures   # figures/inversion.png
    PYTHONPATH=build/python examples/invert_profile.py --docs          # redraws docs/inversion.png
    PYTHONPATH=build/python examples/invert_profile.py --noise 1       # 1 dB Gaussian noise
    PYTHONPATH=build/python examples/invert_profile.py --start-fraction 0 --plot none   # too far
    PYTHONPATH=build/python examples/invert_profile.py --start-fraction 0 --continuation 5 25 100
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy.interpolate import BSpline
from scipy.optimize import minimize

import pemarch
from figure_output import add_figure_options, figure_path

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


def continuation_stages(frequencies):
    """The stages of a continuation over the frequencies (Hz): the lowest alone, then each next one
    added, e.g. (25, 50, 100) -> [(25,), (25, 50), (25, 50, 100)]."""
    f = sorted(float(x) for x in frequencies)
    return [tuple(f[:k + 1]) for k in range(len(f))]


def invert(n_basis=8, ranges_km=(5.0, 10.0, 20.0), receiver_spacing=4.0, maxiter=150, noise_db=0.0,
           start_fraction=0.5, seed=1, grid=None, verbose=True, continuation=None):
    """Runs the inversion; returns a dict with the profiles and the history per iteration.

    continuation: None (the input's 100 Hz alone) or the frequencies of a continuation (Hz); the
    stages then fit the lowest first and add one frequency each (continuation_stages), maxiter
    iterations at most each."""
    model, basis, background, a_true, c_true, obs = setup(n_basis, ranges_km, receiver_spacing, grid)
    rng = np.random.default_rng(seed)
    if continuation is None:
        stages = [(model.environment.frequency,)]
        models = {stages[0][0]: model}
    else:
        stages = continuation_stages(continuation)
        models = {f: model if f == model.environment.frequency
                  else pemarch.Model(model.environment.replace(frequency=f), model.grid) for f in stages[-1]}
    measured = {}
    for f in stages[-1]:  # the noise of each frequency drawn in turn, the lowest first
        clean = models[f].loss(c_true)[obs]
        measured[f] = clean + noise_db * rng.standard_normal(clean.shape)
    seed_array = np.zeros((model.grid.depth_points, model.grid.range_steps))

    def profile(a):
        return background + basis @ a

    def cost(a, frequencies):
        c = profile(a)
        j, g = 0.0, np.zeros_like(a)
        for f in frequencies:
            residual = models[f].loss(c)[obs] - measured[f]   # one forward march
            seed_array[obs] = residual                          # dJ/dloss
            g += basis.T @ models[f].gradient(seed_array, c)    # one adjoint march, same trajectory
            j += 0.5 * float(np.sum(residual ** 2))
        return j, g

    def rms_error(a):
        return float(np.sqrt(np.mean((profile(a) - c_true) ** 2)))

    history = {"J": [], "gradient_norm": [], "rms_error": [], "stage": []}
    a0 = start_fraction * a_true  # the thermocline at that fraction of its strength
    a, iterations, evaluations = a0, 0, 0
    t0 = time.perf_counter()
    for k, frequencies in enumerate(stages):
        last = {}
        label = "" if continuation is None else "+".join(f"{f:g}" for f in frequencies) + " Hz  "

        def record(a):
            j, g = last["value"] if np.array_equal(last.get("a"), a) else cost(a, frequencies)
            history["J"].append(j)
            history["gradient_norm"].append(float(np.linalg.norm(g)))
            history["rms_error"].append(rms_error(a))
            history["stage"].append(k)
            if verbose:
                print(f"{label}{len(history['J']) - 1:4d}  J = {j:12.5e}  |grad| = {history['gradient_norm'][-1]:10.3e}"
                      f"  rms profile error = {history['rms_error'][-1]:8.4f} m/s", flush=True)

        def fun(a):
            last["a"] = a.copy()
            last["value"] = cost(a, frequencies)
            return last["value"]

        record(a)
        result = minimize(fun, a, jac=True, method="L-BFGS-B", callback=record,
                          options={"maxiter": maxiter, "ftol": 1e-15, "gtol": 1e-10})
        a, iterations, evaluations = result.x, iterations + result.nit, evaluations + result.nfev
        if verbose and continuation is not None:
            print(f"{label}stage {k + 1} of {len(stages)}: {result.nit} iterations: {result.message}")
    wall = time.perf_counter() - t0
    if verbose:
        print(f"{iterations} iterations, {evaluations} evaluations, {wall:.1f} s: {result.message}")
        print(f"rms profile error: start {history['rms_error'][0]:.4f} m/s, "
              f"result {rms_error(a):.4f} m/s; J = {result.fun:.5e}")
    return {"depths": model.depths, "true": c_true, "start": profile(a0), "result": profile(a),
            "history": history, "iterations": iterations, "evaluations": evaluations, "wall": wall,
            "J": float(result.fun), "start_error": history["rms_error"][0], "error": rms_error(a),
            "stages": stages}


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
    # Below the thermocline the profiles hug the deep sound speed: the legend goes right of them.
    ax1.legend(loc="lower right")
    it = np.arange(len(out["history"]["J"]))
    # Two quantities, two units: J on the left axis, the profile error on the right one.
    ax2.semilogy(it, out["history"]["J"], "k.-")
    ax2.set_ylabel("J (dB$^2$)")
    error_axis = ax2.twinx()
    error_axis.semilogy(it, out["history"]["rms_error"], "r.-")
    error_axis.set_ylabel("rms profile error (m/s)", color="r")
    error_axis.tick_params(axis="y", colors="r")
    stage = np.asarray(out["history"]["stage"])
    for k in range(1, len(out["stages"])):
        ax2.axvline(np.argmax(stage == k) - 0.5, color="0.6", lw=0.8, ls="--")
    ax2.set_xlabel("L-BFGS-B iteration")
    ax2.set_title("cost J (black, left) and profile error (red, right)")
    ax2.grid(True, which="both", alpha=0.3)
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
    p.add_argument("--continuation", type=float, nargs="+", metavar="HZ",
                   help="frequencies of a continuation, e.g. 5 25 100: fit the lowest first, then add "
                        "one at a time (--maxiter per stage)")
    add_figure_options(p, "inversion.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    out = invert(args.basis, tuple(args.ranges), args.spacing, args.maxiter, args.noise, args.start_fraction,
                 continuation=args.continuation)
    if path is not None:
        draw(out, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
