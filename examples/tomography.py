#!/usr/bin/python3
"""Tomography of a warm eddy from transmission loss at several frequencies.

Synthetic measurements: the loss of the summer thermocline (examples/input.inp, source moved into
the thermocline at 30 m) with a warm eddy in it (a Gaussian of +5 m/s centred 60 m deep and 10 km
out, 3 km and 25 m e-folding half-widths) at vertical arrays (receivers every 4 m) at 4, 8, 12, 16
and 20 km, at 25, 50 and 100 Hz (one model per frequency). The unknown is a section on nodes every
1 km, each node's perturbation of the background a combination of 10 cubic B-splines in depth; the
truth is the eddy sampled on the same nodes and projected onto the basis, so that the inversion
can reach it exactly. J = 1/2 sum over frequencies and receivers (loss - measured)^2; its gradient
is one forward and one adjoint march per frequency, taken from the section's node gradient
(model.gradient, shape (NZ, M)) to the coefficients by the chain rule. The start is the
background without the eddy; scipy's L-BFGS-B minimises J stage by stage with frequency
continuation: 25 Hz first, then 25 and 50 Hz, then all three, each stage starting from the last
one's result (at most 40, 40 and 200 iterations).

    PYTHONPATH=build/python examples/tomography.py                     # draws ./tomography.png
    PYTHONPATH=build/python examples/tomography.py --stages 100 --maxiter 280   # no continuation
    PYTHONPATH=build/python examples/tomography.py --grid 120 2 1000 20 --plot none   # coarser grid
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

EDDY = {"amplitude": 5.0, "centre_depth": 60.0, "centre_range": 10e3, "half_depth": 25.0, "half_width": 3e3}


def spline_basis(depths, n_basis, bottom):
    """Cubic B-splines on [0, bottom] m with uniform knots, one column per function."""
    inner = np.linspace(0.0, bottom, n_basis - 2)
    knots = np.concatenate([[0.0] * 3, inner, [bottom] * 3])
    return BSpline.design_matrix(depths, knots, 3).toarray()


def eddy(z, r, amplitude, centre_depth, centre_range, half_depth, half_width):
    """The eddy's sound-speed perturbation (m/s) at depths z (m) and ranges r (m), shape (NZ, M):
    a Gaussian with e-folding half-widths half_depth and half_width."""
    return amplitude * np.exp(-((z[:, None] - centre_depth) / half_depth) ** 2
                              - ((r[None, :] - centre_range) / half_width) ** 2)


def parse_stages(words):
    """The stages of the command line, each its frequencies joined by '+': ['25', '25+50'] ->
    [(25.0,), (25.0, 50.0)]."""
    return [tuple(float(f) for f in stage.split("+")) for stage in words]


class Tomography:
    """The models per frequency, the section's basis, the truth and the measurements."""

    def __init__(self, frequencies=(25.0, 50.0, 100.0), grid=None, node_spacing=1e3, n_basis=10,
                 array_ranges=(4e3, 8e3, 12e3, 16e3, 20e3), receiver_spacing=4.0, source_depth=30.0,
                 eddy_parameters=None, noise_db=0.0, seed=1):
        base = pemarch.read_input(os.path.join(HERE, "input.inp")).replace(source_depth=source_depth)
        grid = grid or pemarch.Grid()
        last = grid.range_steps * grid.range_step
        self.nodes = np.arange(0.0, last + 0.5 * node_spacing, node_spacing)
        self.frequencies = tuple(float(f) for f in frequencies)
        self.models = {f: pemarch.Model(base.replace(frequency=f), grid, self.nodes) for f in self.frequencies}
        model = self.models[self.frequencies[0]]
        self.depths, self.ranges = model.depths, model.ranges
        self.background = model.profile  # (NZ, M), the summer profile at every node
        self.basis = spline_basis(self.depths, n_basis, self.depths[-1])
        # The truth: the eddy at the nodes, each column projected onto the basis.
        perturbation = eddy(self.depths, self.nodes, **(eddy_parameters or EDDY))
        self.a_true, *_ = np.linalg.lstsq(self.basis, perturbation, rcond=None)
        self.projection_error = float(np.sqrt(np.mean((self.basis @ self.a_true - perturbation) ** 2)))
        self.true = self.section(self.a_true)
        depth_index = np.flatnonzero(np.isclose(np.mod(self.depths, receiver_spacing), 0.0))
        range_index = np.array([np.argmin(np.abs(self.ranges - r)) for r in array_ranges])
        self.obs = (depth_index[:, None], range_index[None, :])
        rng = np.random.default_rng(seed)
        self.measured = {}
        for f in self.frequencies:
            clean = self.models[f].loss(self.true)[self.obs]
            self.measured[f] = clean + noise_db * rng.standard_normal(clean.shape)
        self._seed = np.zeros((grid.depth_points, grid.range_steps))

    def section(self, a):
        """The section (NZ, M) of the coefficients a (n_basis, M)."""
        return self.background + self.basis @ a

    def cost(self, a, frequencies):
        """J and dJ/da (n_basis, M) over the frequencies: one forward and one adjoint march each."""
        c = self.section(a)
        j, g = 0.0, np.zeros_like(a)
        for f in frequencies:
            residual = self.models[f].loss(c)[self.obs] - self.measured[f]
            self._seed[self.obs] = residual
            g += self.basis.T @ self.models[f].gradient(self._seed, c)
            j += 0.5 * float(np.sum(residual ** 2))
        return j, g

    def rms_error(self, a):
        """RMS error of the section over every depth point and node, m/s."""
        return float(np.sqrt(np.mean((self.section(a) - self.true) ** 2)))


def invert(stages=((25.0,), (25.0, 50.0), (25.0, 50.0, 100.0)), maxiter=(40, 40, 200), grid=None,
           node_spacing=1e3, n_basis=10, array_ranges=(4e3, 8e3, 12e3, 16e3, 20e3), receiver_spacing=4.0,
           noise_db=0.0, verbose=True):
    """Runs the continuation; returns a dict with the sections (perturbations of the background,
    (NZ, M)) and the history per iteration. maxiter: L-BFGS-B iterations at most, one number for
    every stage or one per stage."""
    frequencies = sorted({f for stage in stages for f in stage})
    t = Tomography(frequencies, grid, node_spacing, n_basis, array_ranges, receiver_spacing, noise_db=noise_db)
    shape = t.a_true.shape
    history = {"stage": [], "J": [], "gradient_norm": [], "rms_error": []}
    a = np.zeros(shape)  # the background without the eddy
    iterations = evaluations = 0
    t0 = time.perf_counter()
    limits = np.broadcast_to(np.atleast_1d(maxiter), (len(stages),))
    for k, stage in enumerate(stages):
        last = {}

        def fun(x):
            last["x"] = x.copy()
            last["value"] = t.cost(x.reshape(shape), stage)
            return last["value"][0], last["value"][1].ravel()

        def record(x):
            j, g = last["value"] if np.array_equal(last.get("x"), x) else t.cost(x.reshape(shape), stage)
            history["stage"].append(k)
            history["J"].append(j)
            history["gradient_norm"].append(float(np.linalg.norm(g)))
            history["rms_error"].append(t.rms_error(x.reshape(shape)))
            if verbose:
                label = "+".join(f"{f:g}" for f in stage)
                print(f"stage {k + 1} ({label} Hz) {len(history['J']) - 1:4d}  J = {j:12.5e}"
                      f"  |grad| = {history['gradient_norm'][-1]:10.3e}"
                      f"  rms error = {history['rms_error'][-1]:8.4f} m/s", flush=True)

        record(a.ravel())
        result = minimize(fun, a.ravel(), jac=True, method="L-BFGS-B", callback=record,
                          options={"maxiter": int(limits[k]), "ftol": 1e-15, "gtol": 1e-10})
        a = result.x.reshape(shape)
        iterations += result.nit
        evaluations += result.nfev
    wall = time.perf_counter() - t0
    j_final = t.cost(a, stages[-1])[0]
    out = {"depths": t.depths, "nodes": t.nodes, "true": t.true - t.background, "result": t.section(a) - t.background,
           "history": history, "iterations": iterations, "evaluations": evaluations, "wall": wall, "J": j_final,
           "start_error": history["rms_error"][0], "error": t.rms_error(a),
           "projection_error": t.projection_error, "stages": stages,
           "arrays": t.ranges[t.obs[1][0]]}
    if verbose:
        print(f"{iterations} iterations, {evaluations} evaluations, {wall:.1f} s")
        print(f"rms section error: start {out['start_error']:.4f} m/s, result {out['error']:.4f} m/s; "
              f"J = {j_final:.5e}")
    return out


def draw(out, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(2, 2, figsize=(11, 7.5))
    r, z = out["nodes"] / 1e3, out["depths"]
    vmax = float(np.max(np.abs(out["true"])))
    panels = [(axes[0, 0], out["true"], "truth: eddy perturbation (arrays: triangles)"),
              (axes[0, 1], out["result"], "recovered perturbation"),
              (axes[1, 0], out["result"] - out["true"], "error (recovered - truth)")]
    for ax, values, title in panels:
        mesh = ax.pcolormesh(r, z, values, cmap="RdBu_r", vmin=-vmax, vmax=vmax, shading="gouraud")
        ax.plot(out["arrays"] / 1e3, np.full(len(out["arrays"]), z[0]), "kv", ms=6, clip_on=False)
        ax.invert_yaxis()
        ax.set_xlabel("range (km)")
        ax.set_ylabel("depth (m)")
        ax.set_title(title, pad=12)
        fig.colorbar(mesh, ax=ax, label="m/s")
    ax = axes[1, 1]
    h = out["history"]
    it = np.arange(len(h["J"]))
    # Two quantities, two units: J on the left axis, the section error on the right one.
    ax.semilogy(it, h["J"], "k.-", ms=3)
    ax.set_ylabel("J (dB$^2$)")
    error_axis = ax.twinx()
    error_axis.semilogy(it, h["rms_error"], "r.-", ms=3)
    error_axis.set_ylabel("rms section error (m/s)", color="r")
    error_axis.tick_params(axis="y", colors="r")
    stage = np.asarray(h["stage"])
    for k in range(1, stage.max() + 1):
        ax.axvline(np.argmax(stage == k) - 0.5, color="0.6", lw=0.8, ls="--")
    for k, s in enumerate(out["stages"]):
        # Stages' names at alternating heights, so that short stages' names do not run together.
        ax.text(np.argmax(stage == k) + 0.01 * len(stage), 0.03 + 0.06 * (k % 2), "+".join(f"{f:g}" for f in s) + " Hz",
                va="bottom", fontsize=8, color="0.3", transform=ax.get_xaxis_transform())
    ax.set_xlabel("L-BFGS-B iteration (all stages)")
    ax.set_title("cost J (black, left) and section error (red, right)")
    ax.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    print(f"wrote {path}")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--stages", nargs="+", default=["25", "25+50", "25+50+100"],
                   help="continuation stages, each the frequencies fitted, joined by '+' (Hz)")
    p.add_argument("--maxiter", type=int, nargs="+", default=[40, 40, 200],
                   help="L-BFGS-B iterations at most in each stage, one value for all or one per stage")
    p.add_argument("--basis", type=int, default=10, help="B-splines in depth at each node (default 10)")
    p.add_argument("--node-spacing", type=float, default=1.0, help="distance between the section's nodes, km")
    p.add_argument("--arrays", type=float, nargs="+", default=[4.0, 8.0, 12.0, 16.0, 20.0],
                   help="ranges of the vertical arrays, km")
    p.add_argument("--spacing", type=float, default=4.0, help="receiver spacing in depth, m")
    p.add_argument("--noise", type=float, default=0.0, help="standard deviation of Gaussian noise on the loss, dB")
    p.add_argument("--grid", type=float, nargs=4, metavar=("NZ", "DZ", "NR", "DR"),
                   help="grid: depth points, depth step (m), range steps, range step (m); default 240 1 4000 5")
    add_figure_options(p, "tomography.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    grid = None
    if args.grid:
        grid = pemarch.Grid(int(args.grid[0]), args.grid[1], int(args.grid[2]), args.grid[3])
    out = invert(parse_stages(args.stages), args.maxiter, grid, 1e3 * args.node_spacing, args.basis,
                 tuple(1e3 * r for r in args.arrays), args.spacing, args.noise)
    if path is not None:
        draw(out, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
