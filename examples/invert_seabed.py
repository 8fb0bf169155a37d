#!/usr/bin/python3
"""Geoacoustic inversion: the bottom half-space from transmission loss with the adjoint gradient.

Synthetic measurements: the loss at a vertical array over the water column of examples/input.inp
(source at 120 m, summer thermocline, 240 m deep) at two frequencies, 100 Hz and 200 Hz, from a
true sand bottom of 1700 m/s, 1.9 g/cm3 and 0.5 dB/wavelength. The unknowns are the three bottom
parameters, the start 1600 m/s, 1.5 g/cm3, 0.2 dB/wavelength. The cost J = 1/2 sum (loss -
measured)^2 over both frequencies and its gradient (bottom_gradient with the residuals as the seed
on the receivers, zero elsewhere) cost one forward and one adjoint march per frequency, one model
alive at a time; scipy's L-BFGS-B minimises it. Each line of output is one iteration: its number,
J, the three parameters and, last, the largest relative error of the three.

The array: receivers every 4 m over the whole column (4 .. 240 m, 60 of them) at 5, 10 and 20 km.
The whole aperture sees the trapped modes from the flattest to the steepest, near the critical
angle, which carry the speed (through that angle) and the density (through the reflection's
phase); the longer ranges let the bottom loss per bounce accumulate, which is what measures the
attenuation: with the array at 5 km alone its linearised error is 2.4 times larger.

Two frequencies: either alone is locally well-posed (the Jacobian at the array has full rank), but
each has spurious minima within the bounds that the other does not share. From this very start
200 Hz alone stops at 1615 m/s, 1.27, 0.18; 100 Hz alone stops at 1771 m/s, 2.20, 1.08 from two of
the six starts of docs/seabed_inversion.md, from which the pair reaches the truth. The pair also
doubles the data, and the noise-limited errors fall by 27 to 39 % against 100 Hz alone.

Scaling: the unknowns are x = p / (10 m/s, 0.1 g/cm3, 0.25 dB/wavelength), steps that each move the
loss at the array by about 1 dB rms; the Gauss-Newton Hessian in x has a condition number of 4.5
(7e3 for p / truth, 1.4e4 in physical units). Bounds: speed 1525 .. 2500 m/s (faster than any
water in the column, 1521 m/s at most), density 1.05 .. 3 g/cm3 (denser than the water),
attenuation 0 .. 3 dB/wavelength (not amplifying).

Noise-free, the largest relative error falls below 1e-3 at iteration 11 and to 4e-11 at iteration
15 (23 evaluations, about 7 s on one core on the default grid). With 1 dB Gaussian noise (seed 1)
it stops after 14 iterations at 4.1e-2, the attenuation's error (speed 2.1e-4, density 6.7e-3).
The result is noise-limited: J = 147 against the noise's own 180 (half the 360 data), and the
linearised standard deviations for 1 dB are 0.56 m/s, 0.0062 and 0.011 dB/wavelength (3.3e-4,
3.3e-3 and 2.2e-2 of the truth). The attenuation is the least constrained by far: per 1 % of
change the speed moves the loss at the array by 2 dB rms (it shifts the whole interference
pattern), the density by 0.2 dB, the attenuation by 0.025 dB (it only sets how fast the steep
modes die).

Jointly with the water profile (--profile-basis 8): the profile is a linear background plus 8 cubic
B-splines (those of examples/invert_profile.py), the truth the file's thermocline projected onto
them, the start the background plus 0.95 of the thermocline (0.38 m/s rms off); the coefficients
follow the bottom in x, in m/s, within 40 m/s of the background. The bottom is inverted alone
first, under the starting profile, and then jointly: from the start itself the first steps go into
the profile, and with noise the bottom stays in a wrong basin. Noise-free: 4.6e-10 (and below 1e-5 m/s rms in the
profile) after 136 iterations (17 + 119), about 65 s; with 1 dB of noise: 5.1e-2, the attenuation
again, after 121 iterations, about 60 s; the unknown profile doubles the density's linearised
error (0.014). From 0.85 of the thermocline (1.15 m/s rms off) it ends in a wrong minimum.

    PYTHONPATH=build/python examples/invert_seabed.py                   # writes seabed_inversion.png here
    PYTHONPATH=build/python examples/invert_seabed.py --noise 1         # 1 dB Gaussian noise
    PYTHONPATH=build/python examples/invert_seabed.py --frequencies 200 --plot none   # a spurious minimum
    PYTHONPATH=build/python examples/invert_seabed.py --grid 120 2 1000 10 --ranges 2.5 5 10   # 1 s
    PYTHONPATH=build/python examples/invert_seabed.py --profile-basis 8  # jointly with the water profile
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy.optimize import minimize

import pemarch
from figure_output import add_figure_options, figure_path
from invert_profile import spline_basis  # the profile inversion's cubic B-splines, beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = ("bottom_speed", "bottom_density", "bottom_attenuation")
TRUTH = (1700.0, 1.9, 0.5)
START = (1600.0, 1.5, 0.2)
# x = p / SCALE: a unit step in any of them moves the loss at the array by about 1 dB rms.
SCALE = np.array([10.0, 0.1, 0.25])
BOUNDS = ((1525.0, 2500.0), (1.05, 3.0), (0.0, 3.0))
# Joint inversion: the water profile's B-spline coefficients follow the bottom's in x, in m/s,
# within 40 m/s of the background (which keeps every sound speed of the column positive).
PROFILE_SCALE = 1.0
PROFILE_BOUND = 40.0


def setup(ranges_km=(5.0, 10.0, 20.0), receiver_spacing=4.0, grid=None):
    """The environment of examples/input.inp, the grid, and the receivers as (depth, range) indices."""
    environment = pemarch.read_input(os.path.join(HERE, "input.inp"))
    grid = grid or pemarch.Grid()
    z = grid.depth_step * np.arange(1, grid.depth_points + 1)
    r = grid.range_step * np.arange(1, grid.range_steps + 1)
    depth_index = np.flatnonzero(np.isclose(np.mod(z, receiver_spacing), 0.0)
                                 | np.isclose(np.mod(z, receiver_spacing), receiver_spacing))
    range_index = np.array([np.argmin(np.abs(r - 1e3 * x)) for x in ranges_km])
    if depth_index.size == 0 or np.any(np.abs(r[range_index] - 1e3 * np.asarray(ranges_km)) > grid.range_step):
        raise ValueError(f"receivers every {receiver_spacing} m at {ranges_km} km are not on the grid {grid}")
    return environment, grid, (depth_index[:, None], range_index[None, :])


def water_profile(environment, grid, n_basis):
    """For the joint inversion: the background (a linear gradient, 1505 m/s at the surface to the
    sea floor's 1490.2 m/s), n_basis cubic B-splines in depth, and the coefficients of the truth,
    the file's thermocline projected onto them."""
    model = pemarch.Model(environment, grid)
    z, profile = model.depths, model.profile
    del model
    background = 1505.0 + (1490.2 - 1505.0) * z / z[-1]
    basis = spline_basis(z, n_basis, z[-1])
    coefficients, *_ = np.linalg.lstsq(basis, profile - background, rcond=None)
    return background, basis, coefficients


def model_for(environment, grid, frequency, p):
    return pemarch.Model(environment.replace(frequency=frequency, **dict(zip(NAMES, p))), grid)


def array_losses(environment, grid, obs, frequencies, p, profile=None):
    """The loss at the receivers per frequency for the bottom p (and the water profile, m/s on the
    grid's depths; None: the file's); one model alive at a time."""
    out = []
    for f in frequencies:
        model = model_for(environment, grid, f, p)
        out.append(model.loss(profile)[obs])
        del model  # ~300 MB of address space each: gone before the next one is made
    return out


def objective(environment, grid, obs, frequencies, measured, water=None):
    """cost(x) -> (J, dJ/dx) with x = p / SCALE, followed, if water = (background, basis) is given,
    by the profile's coefficients / PROFILE_SCALE."""
    seed = np.zeros((grid.depth_points, grid.range_steps))

    def cost(x):
        x = np.asarray(x, float)
        p = x[:3] * SCALE
        profile = None if water is None else water[0] + water[1] @ (x[3:] * PROFILE_SCALE)
        j, g = 0.0, np.zeros(x.size)
        for f, data in zip(frequencies, measured):
            model = model_for(environment, grid, f, p)
            residual = model.loss(profile)[obs] - data        # one forward march
            seed[obs] = residual                                # dJ/dloss, zero off the receivers
            g[:3] += model.bottom_gradient(seed, profile)       # one adjoint march on the same trajectory
            if water is not None:
                g[3:] += water[1].T @ model.gradient(seed, profile)   # and one more for the profile
            j += 0.5 * float(np.sum(residual ** 2))
            del model
        g[:3] *= SCALE
        g[3:] *= PROFILE_SCALE
        return j, g

    return cost


def linearised_deviation(environment, grid, obs, frequencies, p, noise_db, water=None, coefficients=None):
    """Standard deviations of the three bottom parameters for noise_db of white noise (Gauss-Newton
    at p; jointly with the profile's coefficients if water = (background, basis) is given)."""
    rows = []
    profile = None if water is None else water[0] + water[1] @ coefficients
    for f in frequencies:
        model = model_for(environment, grid, f, p)
        columns = [model.bottom_tangent(d, profile)[obs].ravel() for d in np.eye(3)]
        if water is not None:
            columns += [model.tangent(b, profile)[obs].ravel() for b in water[1].T]
        rows.append(np.stack(columns, axis=1))
        del model
    a = np.vstack(rows)
    return noise_db * np.sqrt(np.diag(np.linalg.inv(a.T @ a))[:3])


def invert(frequencies=(100.0, 200.0), ranges_km=(5.0, 10.0, 20.0), receiver_spacing=4.0, maxiter=300,
           noise_db=0.0, start=START, truth=TRUTH, seed=1, grid=None, verbose=True, profile_basis=0,
           profile_start=0.95):
    """Runs the inversion; returns a dict with the parameters, the fits and the history per iteration.

    profile_basis > 0: jointly with the water profile on that many B-splines, the truth the file's
    thermocline on them, the start the background plus profile_start times the thermocline."""
    environment, grid, obs = setup(ranges_km, receiver_spacing, grid)
    truth, start = np.asarray(truth, float), np.asarray(start, float)
    water, profile_true, a_true = None, None, np.zeros(0)
    if profile_basis:
        background, basis, a_true = water_profile(environment, grid, profile_basis)
        water, profile_true = (background, basis), background + basis @ a_true
    rng = np.random.default_rng(seed)
    exact = array_losses(environment, grid, obs, frequencies, truth, profile_true)
    measured = [d + noise_db * rng.standard_normal(d.shape) for d in exact]
    cost = objective(environment, grid, obs, frequencies, measured, water)

    def error(p):
        return float(np.max(np.abs(p / truth - 1.0)))

    def profile_of(x):
        return None if water is None else water[0] + water[1] @ (x[3:] * PROFILE_SCALE)

    def profile_error(x):
        return float(np.sqrt(np.mean((profile_of(x) - profile_true) ** 2)))

    history = {"J": [], "parameters": [], "error": [], "profile_error": []}
    last = {}

    def record(x):
        j, _ = last["value"] if np.array_equal(last.get("x"), x) else cost(x)
        p = x[:3] * SCALE
        history["J"].append(j)
        history["parameters"].append(p)
        history["error"].append(error(p))
        water_part = ""
        if water is not None:
            history["profile_error"].append(profile_error(x))
            water_part = f"  rms profile error {history['profile_error'][-1]:.5f} m/s"
        if verbose:
            print(f"{len(history['J']) - 1:4d}  J = {j:12.5e}  speed {p[0]:10.4f} m/s  density {p[1]:8.5f}"
                  f"  attenuation {p[2]:8.5f} dB/wavelength{water_part}"
                  f"  largest relative error {history['error'][-1]:.3e}", flush=True)

    bounds = ([(lo / s, hi / s) for (lo, hi), s in zip(BOUNDS, SCALE)]
              + [(-PROFILE_BOUND / PROFILE_SCALE, PROFILE_BOUND / PROFILE_SCALE)] * a_true.size)

    def run(x0, free):
        """L-BFGS-B over the entries of x where free is True, the others held at x0's."""
        def full(y):
            x = x0.copy()
            x[free] = y
            return x

        def fun(y):
            last["x"] = full(y)
            last["value"] = cost(last["x"])
            return last["value"][0], last["value"][1][free]

        result = minimize(fun, x0[free], jac=True, method="L-BFGS-B", callback=lambda y: record(full(y)),
                          bounds=[b for b, f in zip(bounds, free) if f],
                          options={"maxiter": maxiter, "ftol": 1e-15, "gtol": 1e-6})
        return full(result.x), result

    t0 = time.perf_counter()
    x = np.concatenate([start / SCALE, profile_start * a_true / PROFILE_SCALE])
    x0 = x.copy()
    record(x0)
    stages = []
    if water is not None:
        # The bottom alone first, under the starting profile; jointly from there (from the start
        # itself the first steps go into the profile, and with noise the bottom stays in a wrong
        # basin).
        x, result = run(x, np.arange(x.size) < 3)
        stages.append(result)
        history["first_stage"] = len(history["J"]) - 1
    x, result = run(x, np.ones(x.size, bool))
    stages.append(result)
    iterations, evaluations = sum(r.nit for r in stages), sum(r.nfev for r in stages)
    wall = time.perf_counter() - t0
    p = x[:3] * SCALE
    if verbose:
        print(f"{iterations} iterations, {evaluations} evaluations, {wall:.1f} s: {result.message}")
        print("result: speed {:.4f} m/s, density {:.5f}, attenuation {:.5f} dB/wavelength; relative errors "
              "{:.2e}, {:.2e}, {:.2e}".format(*p, *np.abs(p / truth - 1.0))
              + ("" if water is None else f"; rms profile error {profile_error(x):.5f} m/s"))
    out = {"history": history, "parameters": p, "error": error(p), "iterations": iterations,
           "evaluations": evaluations, "wall": wall, "J": float(result.fun), "frequencies": tuple(frequencies),
           "truth": truth, "start": start, "depths": grid.depth_step * (obs[0][:, 0] + 1.0),
           "ranges": grid.range_step * (obs[1][0, :] + 1.0), "measured": measured,
           "start_losses": array_losses(environment, grid, obs, frequencies, start, profile_of(x0)),
           "result_losses": array_losses(environment, grid, obs, frequencies, p, profile_of(x))}
    if water is not None:
        out.update(grid_depths=grid.depth_step * np.arange(1, grid.depth_points + 1), profile_true=profile_true,
                   profile_start=profile_of(x0), profile_result=profile_of(x), profile_error=profile_error(x))
    if noise_db > 0.0:
        sd = linearised_deviation(environment, grid, obs, frequencies, p, noise_db, water,
                                  None if water is None else x[3:] * PROFILE_SCALE)
        out["deviation"] = sd
        if verbose:
            print("linearised standard deviations for {:g} dB of noise: {:.3g} m/s, {:.3g}, {:.3g} dB/wavelength"
                  " ({:.1e}, {:.1e}, {:.1e} relative)".format(noise_db, *sd, *(sd / truth)))
    return out


def draw(out, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MaxNLocator
    n_ranges, n_freq = len(out["ranges"]), len(out["frequencies"])
    joint = "profile_true" in out
    fig = plt.figure(figsize=(4.2 * max(3 + joint, n_ranges), 3.6 * (1 + n_freq)), layout="constrained")
    top, bottom = fig.subfigures(2, 1, height_ratios=[1, n_freq])
    ax1, ax2, ax3, *ax4 = top.subplots(1, 3 + joint)
    if joint:
        ax4[0].plot(out["profile_true"], out["grid_depths"], "k-", lw=2, label="true")
        ax4[0].plot(out["profile_start"], out["grid_depths"], "b--", label="start")
        ax4[0].plot(out["profile_result"], out["grid_depths"], "r:", lw=2, label="recovered")
        ax4[0].invert_yaxis()
        ax4[0].set_xlabel("sound speed (m/s)")
        ax4[0].set_ylabel("depth (m)")
        ax4[0].set_title("water profile")
        ax4[0].legend(loc="lower left")
    it = np.arange(len(out["history"]["J"]))
    ax1.semilogy(it, out["history"]["J"], "k.-")
    ax1.set_xlabel("L-BFGS-B iteration")
    ax1.set_ylabel("J (dB$^2$)")
    ax1.set_title("cost")
    ax1.grid(True, which="both", alpha=0.3)
    params = np.array(out["history"]["parameters"])
    labels = ("speed", "density", "attenuation")
    colours = ("tab:blue", "tab:orange", "tab:green")
    for k in range(3):
        ax2.plot(it, params[:, k] / out["truth"][k], ".-", color=colours[k],
                 label=f"{labels[k]} (true {out['truth'][k]:g})")
        ax3.semilogy(it, np.maximum(np.abs(params[:, k] / out["truth"][k] - 1.0), 1e-16), ".-",
                     color=colours[k], label=labels[k])
    ax2.axhline(1.0, color="k", lw=0.8)
    ax2.set_xlabel("L-BFGS-B iteration")
    ax2.set_ylabel("parameter / truth")
    ax2.set_title("parameters")
    # After the first iterations every ratio is near 1: the legend goes below them.
    ax2.legend(loc="lower right")
    ax3.axhline(1e-3, color="k", lw=0.8, ls="--")
    ax3.set_xlabel("L-BFGS-B iteration")
    ax3.set_ylabel("|parameter / truth - 1|")
    ax3.set_title("relative errors")
    ax3.grid(True, which="both", alpha=0.3)
    if joint:
        ax3.semilogy(it, np.maximum(out["history"]["profile_error"], 1e-16), ".-", color="tab:gray",
                     label="rms profile error (m/s)")
    ax3.legend()
    for ax in (ax1, ax2, ax3):
        ax.xaxis.set_major_locator(MaxNLocator(integer=True))
        if "first_stage" in out["history"]:  # the bottom alone up to here, then jointly
            ax.axvline(out["history"]["first_stage"], color="k", lw=0.8, ls=":")
    axes = bottom.subplots(n_freq, n_ranges, sharey=True, squeeze=False)
    z = out["depths"]
    for k, f in enumerate(out["frequencies"]):
        for n in range(n_ranges):
            ax = axes[k, n]
            ax.plot(out["measured"][k][:, n], z, "o", ms=4, mfc="none", color="k", label="data")
            ax.plot(out["start_losses"][k][:, n], z, "b:", lw=1, label="start")
            ax.plot(out["result_losses"][k][:, n], z, "r-", lw=1.2, label="fit")
            ax.set_title(f"{f:g} Hz, the array at {out['ranges'][n] / 1e3:g} km")
            ax.grid(True, alpha=0.3)
            if k == n_freq - 1:
                ax.set_xlabel("loss (dB)")
        axes[k, 0].set_ylabel("depth (m)")
    axes[0, 0].invert_yaxis()
    axes[0, -1].legend(fontsize=8, loc="lower right")
    fig.savefig(path, dpi=80)
    print(f"wrote {path}")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--frequencies", type=float, nargs="+", default=[100.0, 200.0], help="Hz (default 100 200)")
    p.add_argument("--ranges", type=float, nargs="+", default=[5.0, 10.0, 20.0],
                   help="ranges of the array, km (default 5 10 20)")
    p.add_argument("--spacing", type=float, default=4.0, help="receiver spacing in depth, m (default 4)")
    p.add_argument("--maxiter", type=int, default=300, help="L-BFGS-B iterations at most, per stage (default 300)")
    p.add_argument("--noise", type=float, default=0.0, help="standard deviation of Gaussian noise on the loss, dB")
    p.add_argument("--seed", type=int, default=1, help="seed of the noise")
    p.add_argument("--start", type=float, nargs=3, default=list(START), metavar=("SPEED", "DENSITY", "ATTENUATION"),
                   help="starting bottom (default 1600 1.5 0.2)")
    p.add_argument("--grid", type=float, nargs=4, default=None, metavar=("NZ", "DZ", "NR", "DR"),
                   help="depth points, depth step (m), range steps, range step (m); default 240 1 4000 5")
    p.add_argument("--profile-basis", type=int, default=0, metavar="N",
                   help="invert jointly for the water profile on N cubic B-splines (default 0: the bottom only)")
    p.add_argument("--profile-start", type=float, default=0.95,
                   help="joint: the thermocline's strength in the starting profile, 0 to 1 (default 0.95)")
    add_figure_options(p, "seabed_inversion.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    grid = None
    if args.grid:
        grid = pemarch.Grid(int(args.grid[0]), args.grid[1], int(args.grid[2]), args.grid[3])
    out = invert(tuple(args.frequencies), tuple(args.ranges), args.spacing, args.maxiter, args.noise,
                 tuple(args.start), seed=args.seed, grid=grid, profile_basis=args.profile_basis,
                 profile_start=args.profile_start)
    if path is not None:
        draw(out, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
