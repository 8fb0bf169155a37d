#!/usr/bin/python3
"""Physical validation of the march against normal-mode theory in Pekeris waveguides.

    tools/validate.py [--build DIR] [--docs DIR] [--wide-angle]

Runs the march on several Pekeris waveguides and compares its loss at 5-20 km with
  reference 1  the modes of the march's own depth operator (tools/pekeris.py: discrete_modes),
  reference 2  the depth-continuous modes with the PE dispersion (continuous_modes),
prints the tables (median and 90th percentile of |loss difference| in dB over every depth point
and every saved range from 5 to 20 km), the order of convergence in the depth step, and draws
  docs/accuracy_loss.png          loss against range at one receiver depth
  docs/accuracy_convergence.png   error against the depth step
  docs/transparency.png           what the nonlocal boundary reflects against grazing angle

The march comes from the Python module `pemarch` (PYTHONPATH=<build>/python) when it imports, and
otherwise from the program <build>/pemarch run in a temporary directory (1 m x 5 m grid only). The
depth-step convergence of the program needs the module; without it that part is skipped with a
note, and the same convergence is measured on tools/pekeris.py's re-implementation of the step
(which is checked against the program's loss.out first).

With --wide-angle it then runs tools/validate_wide_angle.py (every range-step scheme, the
narrow-angle, the (1,1) and the split-step Padé forms n = 2, 4, 8, against the exact normal modes
of the near-bottom source, about 21 minutes), which draws DIR/wide_angle.png.
"""

import argparse
import importlib
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import pekeris as pk  # noqa: E402

NZ, DZ, NR, DR = 240, 1.0, 4000, 5.0
SAVE_EVERY = 10          # loss.out holds every tenth step
R_MIN = 5000.0           # statistics over 5 km <= r <= 20 km

# The waveguides: frequency, source depth, bottom. Sand and silt are fast bottoms (trapped modes);
# the water is 1500 m/s, 240 m, lossless, and C0 is the water speed.
SAND = dict(c_b=1700.0, rho_b=1.9, att_b=0.5)
SILT = dict(c_b=1575.0, rho_b=1.5, att_b=0.2)
CASES = {
    "sand 25 Hz, source 30 m": pk.Waveguide(25.0, 30.0, **SAND),
    "sand 50 Hz, source 120 m": pk.Waveguide(50.0, 120.0, **SAND),
    "silt 50 Hz, source 200 m": pk.Waveguide(50.0, 200.0, **SILT),
    "sand 100 Hz, source 120 m": pk.Waveguide(100.0, 120.0, **SAND),
    "silt 100 Hz, source 30 m": pk.Waveguide(100.0, 30.0, **SILT),
}
FIGURE_CASE = "sand 50 Hz, source 120 m"
FIGURE_DEPTH = 60.0


# --- the march ---------------------------------------------------------------------------------

def import_module(path):
    """The `pemarch` Python module, from the directory `path` when given, or None."""
    if path and os.path.isdir(path) and path not in sys.path:
        sys.path.insert(0, path)
    try:
        return importlib.import_module("pemarch")
    except ImportError:
        return None


@dataclass
class Run:
    """Loss (dB) of a march: loss[i, k] at depth depths[i] (m) and range ranges[k] (m)."""

    depths: np.ndarray
    ranges: np.ndarray
    loss: np.ndarray
    steps: np.ndarray    # range-step numbers of the columns
    source: str          # "module" or "program"


def read_loss_out(path):
    """loss.out as (240, 400) array of losses and the 400 ranges (m)."""
    ranges, rows = [], []
    with open(path) as f:
        for line in f:
            if line.lstrip().startswith("Range"):
                ranges.append(float(line.split("=")[1]))
            elif line.strip():
                rows.append(float(line.split()[1]))
    loss = np.array(rows).reshape(len(ranges), NZ).T
    return loss, np.array(ranges)


def run_program(wg, exe):
    """The program `exe` run on the waveguide in a temporary directory; its loss.out."""
    with tempfile.TemporaryDirectory(prefix="pemarch-validate-") as tmp:
        with open(os.path.join(tmp, "input.inp"), "w") as f:
            f.write(wg.input_text())
        subprocess.run([exe], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
        loss, ranges = read_loss_out(os.path.join(tmp, "loss.out"))
    steps = np.rint(ranges / DR).astype(int)
    return Run(np.arange(1, NZ + 1) * DZ, ranges, loss, steps, "program")


def run_module(mod, wg, nz=NZ, dz=DZ, nr=NR, dr=DR, every=SAVE_EVERY):
    env = mod.Environment(wg.frequency, wg.source_depth, wg.C0, [0.0, wg.depth], [wg.c, wg.c],
                          wg.rho_w, wg.att_w, wg.c_b, wg.rho_b, wg.att_b)
    grid = mod.Grid(depth_points=nz, depth_step=dz, range_steps=nr, range_step=dr)
    model = mod.Model(env, grid)
    loss = np.asarray(model.loss())
    steps = np.arange(every, nr + 1, every)
    return Run(np.asarray(model.depths, float), steps * dr, loss[:, steps - 1], steps, "module")


def run_march(wg, exe, mod=None):
    """The march on the default grid: the module when given, else the program `exe`."""
    return run_module(mod, wg) if mod is not None else run_program(wg, exe)


# --- comparisons -------------------------------------------------------------------------------

def stats(a, b, ranges, r_min=R_MIN):
    """(median, 90th percentile) of |a - b| (dB) over all depths and the ranges >= r_min."""
    d = np.abs(a - b)[:, ranges >= r_min]
    return float(np.median(d)), float(np.percentile(d, 90))


def references(wg, steps, dz=DZ, dr=DR, depths=None):
    """Losses of reference 1 (on the march's points) and reference 2 (at `depths`) at `steps`."""
    m2 = pk.continuous_modes(wg)
    m1 = pk.discrete_modes(wg, dz=dz, dr=dr, start=m2)
    r = np.asarray(steps, float) * dr
    z = np.arange(1, m1.nz + 1) * dz if depths is None else depths
    ref1 = pk.loss_db(pk.discrete_field(wg, m1, steps), r)
    ref2 = pk.loss_db(pk.continuous_field(wg, m2, z, r), r)
    ref2cn = pk.loss_db(pk.continuous_field_cn(wg, m2, z, steps, dr), r)
    return ref1, ref2, ref2cn, m1, m2


def compare_case(wg, run):
    ref1, ref2, ref2cn, m1, m2 = references(wg, run.steps)
    return dict(modes=len(m1), modes2=len(m2),
                ref1=stats(run.loss, ref1, run.ranges), ref2=stats(run.loss, ref2, run.ranges),
                depth=stats(run.loss, ref2cn, run.ranges),
                range=stats(ref2cn, ref2, run.ranges),
                ref1_ref2=stats(ref1, ref2, run.ranges)), (ref1, ref2)


def depth_convergence(wg, steps_every=SAVE_EVERY, dzs=(1.0, 0.5, 0.25, 0.125), march=None):
    """Median |loss - reference| at 5-20 km on the common depths 1..240 m for each depth step.

    `march(wg, nz, dz)` returns (loss on points dz..240 at steps every, 2 every, ..); the errors
    are taken against reference 2 and against reference 2 advanced by the Crank-Nicolson factor
    (depth error alone). Returns the errors and the observed orders log2(e(dz) / e(dz/2))."""
    steps = np.arange(steps_every, NR + 1, steps_every)
    r = steps * DR
    m2 = pk.continuous_modes(wg)
    z = np.arange(1, NZ + 1) * DZ
    ref2 = pk.loss_db(pk.continuous_field(wg, m2, z, r), r)
    ref2cn = pk.loss_db(pk.continuous_field_cn(wg, m2, z, steps, DR), r)
    e2, ecn = [], []
    for dz in dzs:
        nz = int(round(wg.depth / dz))
        loss = march(wg, nz, dz)
        stride = int(round(1.0 / dz))
        loss = loss[stride - 1 :: stride]  # points at whole metres
        e2.append(stats(loss, ref2, r)[0])
        ecn.append(stats(loss, ref2cn, r)[0])
    order = lambda e: [float(np.log2(e[k] / e[k + 1])) for k in range(len(e) - 1)]
    return dict(dz=list(dzs), ref2=e2, depth=ecn, order_ref2=order(e2), order_depth=order(ecn))


def mode_convergence(wg, dzs=(1.0, 0.5, 0.25, 0.125)):
    """max_m |mu_m(dz) - mu_m| NR DR: the error (phase and log-amplitude, in radians and nepers)
    that the depth step's mode exponents accumulate over 20 km, and the observed orders."""
    m2 = pk.continuous_modes(wg)
    err = []
    for dz in dzs:
        m1 = pk.discrete_modes(wg, dz=dz, dr=DR, start=m2)
        n = min(len(m1), len(m2))
        err.append(float(np.max(np.abs(m1.mu[:n] - m2.mu[:n]))) * NR * DR)
    return dict(dz=list(dzs), err=err,
                order=[float(np.log2(err[k] / err[k + 1])) for k in range(len(err) - 1)])


def numpy_march_loss(wg, nz, dz):
    u = pk.march(wg, nz, dz, NR, DR, keep_every=SAVE_EVERY)
    return pk.loss_db(u, np.arange(SAVE_EVERY, NR + 1, SAVE_EVERY) * DR)


def module_march_loss(mod):
    return lambda wg, nz, dz: run_module(mod, wg, nz=nz, dz=dz).loss


# --- transparency ------------------------------------------------------------------------------

def sponge(z_top, z_bottom, rate):
    """Damping rate (1/m) rising as ((z - z_top)/(z_bottom - z_top))^2 below z_top."""
    return lambda z: rate * np.clip((z - z_top) / (z_bottom - z_top), 0.0, None) ** 2


DEEP_EXTRA = 1500.0   # water added below 240 m for the deep reference of a beam
POINT_EXTRA = 4000.0  # and of the point source (its low angles reach the sponge by 20 km)
SPONGE_RATE = 0.05    # 1/m at the bottom of the deep grid


def deep_march(wg, nr, u0, extra=DEEP_EXTRA, keep_every=1):
    """The same scheme in water 240 + extra m deep (matched nonlocal boundary at the bottom and a
    sponge over the lowest two thirds); returns the field on the first 240 points."""
    nz = NZ + int(extra)
    z_top = NZ + extra / 3.0
    u0d = np.zeros(nz, complex)
    u0d[: len(u0)] = u0
    u = pk.march(wg, nz, DZ, nr, DR, u0=u0d, absorb=sponge(z_top, nz, SPONGE_RATE),
                 keep_every=keep_every)
    return u[:NZ]


def beam_reflection(wg, grazing_deg, centre=120.0, width=25.0):
    """What the nonlocal boundary sends back from a downward Gaussian beam, in dB of the beam's
    energy: the energy of (march - deep march) in 0..240 m, maximised over range. Also returns
    the same for (deep march - deeper march), the floor of the deep reference, and the plane-wave
    prediction sum |R(kappa)|^2 |U0(kappa)|^2 / sum |U0(kappa)|^2 over the beam's spectrum."""
    z = np.arange(1, NZ + 1) * DZ
    u0 = pk.tilted_beam(wg, z, centre, width, grazing_deg)
    t = np.tan(np.radians(grazing_deg))
    nr = int(min(NR, np.ceil((2.0 * NZ + 4 * width) / t / DR)))
    u = pk.march(wg, NZ, DZ, nr, DR, u0=u0)
    ud = deep_march(wg, nr, u0)
    udd = deep_march(wg, nr, u0, extra=2 * DEEP_EXTRA)
    e0 = np.sum(np.abs(u0) ** 2)

    def db(a, b):
        return 10.0 * np.log10(max(np.max(np.sum(np.abs(a - b) ** 2, axis=0)) / e0, 1e-30))

    pad = np.zeros(1 << 14, complex)
    pad[:NZ] = u0
    spec = np.abs(np.fft.fft(pad)) ** 2
    kappa = np.abs(2 * np.pi * np.fft.fftfreq(pad.size, DZ))
    ok = (kappa > 0) & (kappa < np.pi / DZ * 0.999)
    R2 = np.abs(pk.plane_wave_reflection(wg, kappa[ok])) ** 2
    predicted = 10.0 * np.log10(np.sum(R2 * spec[ok]) / np.sum(spec[ok]))
    return db(u, ud), db(ud, udd), predicted


def transparency(exe, mod, freq=100.0, angles=None):
    """Matched bottom: program (or module) against the deep same-scheme march, plus beams."""
    wg = pk.Waveguide(freq, 120.0, c_b=1500.0, rho_b=1.0, att_b=0.0)
    run = run_march(wg, exe, mod)
    z = run.depths
    u_np = pk.march(wg, NZ, DZ, NR, DR, keep_every=SAVE_EVERY)
    check = float(np.max(np.abs(pk.loss_db(u_np, run.ranges) - run.loss)))
    ud = deep_march(wg, NR, pk.starting_field(wg, z), extra=POINT_EXTRA, keep_every=SAVE_EVERY)
    ud2 = deep_march(wg, NR, pk.starting_field(wg, z), extra=2 * POINT_EXTRA,
                     keep_every=SAVE_EVERY)
    # reflected field relative to the direct one, as a loss difference and as a field ratio
    with np.errstate(divide="ignore"):
        rel = 20.0 * np.log10(np.abs(u_np - ud) / np.abs(ud))
        floor = 20.0 * np.log10(np.abs(ud2 - ud) / np.abs(ud))
    dloss = stats(run.loss, pk.loss_db(ud, run.ranges), run.ranges)
    if angles is None:
        angles = np.array([3, 5, 8, 12, 16, 20, 25, 30, 40, 50, 60], float)
    b = np.array([beam_reflection(wg, a) for a in angles])
    return dict(wg=wg, run=run, check=check, rel=rel, floor=floor, dloss=dloss, angles=angles,
                beams=b[:, 0], beams_floor=b[:, 1], beams_predicted=b[:, 2])


def analytic_reflection_db(freq, angles_deg):
    wg = pk.Waveguide(freq, 120.0, c_b=1500.0, rho_b=1.0, att_b=0.0)
    kappa = wg.K0 * np.sin(np.radians(angles_deg))
    return 20.0 * np.log10(np.abs(pk.plane_wave_reflection(wg, kappa)))


# --- phase errors of a plane-wave component ------------------------------------------------------

def phase_error_table(freqs=(25, 50, 100, 200, 400), angles=(5, 10, 20, 30), dz=DZ, dr=DR,
                      r=NR * DR):
    """Phase (rad) that a component of grazing angle theta, kappa = K0 sin(theta), accumulates
    over r from each approximation: the three-point dispersion against the continuous one (dz),
    the Crank-Nicolson factor against exp(mu dr) (dr), and the narrow-angle equation against the
    Helmholtz wavenumber K0 cos(theta)."""
    rows = []
    for f in freqs:
        K0 = 2 * np.pi * f / 1500.0
        row = []
        for a in angles:
            kappa = K0 * np.sin(np.radians(a))
            mu_c = -1j * kappa ** 2 / (2 * K0)
            mu_d = -1j * (1 - np.cos(kappa * dz)) / (K0 * dz ** 2)
            lam = (1 + dr / 2 * mu_c) / (1 - dr / 2 * mu_c)
            depth = abs((mu_d - mu_c).imag) * r
            rng = abs(np.angle(lam) - mu_c.imag * dr) * r / dr
            narrow = abs(K0 * (1 - np.sin(np.radians(a)) ** 2 / 2) - K0 * np.cos(np.radians(a))) * r
            row.append((depth, rng, narrow))
        rows.append((f, row))
    return rows


# --- Crank-Nicolson attenuation ----------------------------------------------------------------

def cn_attenuation_table(freqs=(25, 50, 100, 200, 400), angles=(10, 20, 30, 45)):
    """Fraction of a mode's exact attenuation that one Crank-Nicolson step of 5 m applies, for a
    component of grazing angle theta (mu = -alpha - i K0 sin^2(theta)/2, alpha -> 0)."""
    rows = []
    for f in freqs:
        K0 = 2 * np.pi * f / 1500.0
        row = []
        for a in angles:
            mu = -1e-6 - 1j * K0 * np.sin(np.radians(a)) ** 2 / 2.0
            row.append(float(pk.crank_nicolson_attenuation_fraction(mu, DR)))
        rows.append((f, K0 * DR, row))
    return rows


# --- output ------------------------------------------------------------------------------------

def table_cases(results):
    lines = ["| waveguide | modes | march − ref. 1 | march − ref. 2 | ref. 1 − ref. 2 "
             "| march − ref. 2 with CN range factor (depth step alone) "
             "| ref. 2 with CN factor − ref. 2 (range step alone) |",
             "|---|---|---|---|---|---|---|"]
    f = lambda s: f"{s[0]:.4f} / {s[1]:.4f}"
    for name, res in results.items():
        lines.append(f"| {name} | {res['modes']} | {f(res['ref1'])} | {f(res['ref2'])} | "
                     f"{f(res['ref1_ref2'])} | {f(res['depth'])} | {f(res['range'])} |")
    return "\n".join(lines)


def table_convergence(name, conv, what):
    lines = [f"{what}, {name}: median |Δloss| (dB) at 5–20 km", "",
             "| dz (m) | against ref. 2 | against ref. 2 with CN range factor |", "|---|---|---|"]
    for k, dz in enumerate(conv["dz"]):
        lines.append(f"| {dz:g} | {conv['ref2'][k]:.4f} | {conv['depth'][k]:.5f} |")
    lines.append("")
    lines.append("observed order (depth error alone): "
                 + ", ".join(f"{o:.2f}" for o in conv["order_depth"])
                 + "; against ref. 2: " + ", ".join(f"{o:.2f}" for o in conv["order_ref2"]))
    return "\n".join(lines)


def figure_loss(path, wg, run, ref1, ref2, depth):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    i = int(np.argmin(np.abs(run.depths - depth)))
    fig, ax = plt.subplots(2, 1, figsize=(9, 6.5), sharex=True, height_ratios=[2, 1])
    km = run.ranges / 1000.0
    ax[0].plot(km, run.loss[i], "k-", lw=1.6, label=f"march ({run.source})")
    ax[0].plot(km, ref1[i], "C1--", lw=1.2, label="ref. 1: modes of the march's depth operator")
    ax[0].plot(km, ref2[i], "C0:", lw=1.2, label="ref. 2: depth-continuous modes")
    ax[0].invert_yaxis()
    ax[0].set_ylabel("loss (dB)")
    ax[0].legend(loc="lower left", fontsize=8)
    ax[0].set_title(f"Pekeris waveguide, {wg.frequency:g} Hz, source {wg.source_depth:g} m, "
                    f"receiver {run.depths[i]:g} m; bottom {wg.c_b:g} m/s, "
                    f"{wg.rho_b:g}, {wg.att_b:g} dB/λ", fontsize=9)
    for ref, style, label in [(ref1, "C1-", "|march − ref. 1|"),
                              (ref2, "C0-", "|march − ref. 2|")]:
        ax[1].semilogy(km, np.abs(run.loss[i] - ref[i]) + 1e-6, style, lw=1, label=label)
    ax[1].axvline(R_MIN / 1000.0, color="0.6", lw=0.8)
    ax[1].set_xlabel("range (km)")
    ax[1].set_ylabel("|Δloss| (dB)")
    ax[1].legend(loc="lower left", fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def figure_convergence(path, convs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(6, 4.2))
    for k, (label, conv) in enumerate(convs.items()):
        ax.loglog(conv["dz"], conv["depth"], "o-", color=f"C{k}", label=label + ", depth error")
        ax.loglog(conv["dz"], conv["ref2"], "s--", color=f"C{k}", alpha=0.6,
                  label=label + ", against ref. 2")
    dz = np.array([0.25, 1.0])
    first = list(convs.values())[0]["depth"][0]
    ax.loglog(dz, first * dz, "k:", lw=0.8, label="∝ dz")
    ax.set_xlabel("depth step dz (m)")
    ax.set_ylabel("median |Δloss| at 5–20 km (dB)")
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def figure_transparency(path, tr):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(1, 2, figsize=(11, 4.3))
    a = np.linspace(0.5, 70, 300)
    for f, style in [(25, "C2-"), (50, "C1-"), (100, "C0-"), (200, "C3-")]:
        ax[0].plot(a, analytic_reflection_db(f, a), style, lw=1,
                   label=f"plane wave, steady, {f} Hz")
    ax[0].plot(tr["angles"], tr["beams"], "ko", ms=5,
               label="march: Gaussian beams 25 m wide, 100 Hz")
    ax[0].plot(tr["angles"], tr["beams_predicted"], "k+", ms=8,
               label="plane-wave values averaged over each beam's spectrum")
    ax[0].plot(tr["angles"], np.maximum(tr["beams_floor"], -89.0), "x", color="0.5", ms=6,
               label="floor: deep reference vs a deeper one (≤ −89 dB drawn at −89)")
    ax[0].set_ylim(-90, 0)
    ax[0].set_xlabel("grazing angle (°)")
    ax[0].set_ylabel("reflected / incident (dB)")
    ax[0].set_title("What the nonlocal boundary reflects (matched bottom)", fontsize=9)
    ax[0].legend(fontsize=7)
    ax[0].grid(alpha=0.3)
    km = tr["run"].ranges / 1000.0
    ax[1].plot(km, np.median(tr["rel"], axis=0), "C0-", lw=1, label="median over depth")
    ax[1].plot(km, np.percentile(tr["rel"], 90, axis=0), "C0--", lw=1, label="90th percentile")
    ax[1].plot(km, np.median(tr["floor"], axis=0), "0.5", lw=1,
               label="deep reference vs a deeper one (median)")
    ax[1].set_ylim(-90, 0)
    ax[1].set_xlabel("range (km)")
    ax[1].set_ylabel("|u − u_deep| / |u_deep| (dB)")
    ax[1].set_title(f"Point source {tr['wg'].frequency:g} Hz at {tr['wg'].source_depth:g} m, "
                    "240 m of water", fontsize=9)
    ax[1].legend(fontsize=7)
    ax[1].grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    p.add_argument("--build", default=os.path.join(ROOT, "build"),
                   help="build directory with the program and python/ (default: build)")
    p.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    p.add_argument("--wide-angle", action="store_true",
                   help="also validate every range-step scheme (tools/validate_wide_angle.py)")
    args = p.parse_args(argv)
    exe = os.path.join(args.build, "pemarch")
    mod = import_module(os.path.join(args.build, "python"))
    print(f"march from the {'module pemarch' if mod else 'program ' + exe}")

    results = {}
    for name, wg in CASES.items():
        run = run_march(wg, exe, mod)
        results[name], (ref1, ref2) = compare_case(wg, run)
        if name == FIGURE_CASE:
            figure_loss(os.path.join(args.docs, "accuracy_loss.png"), wg, run, ref1, ref2,
                        FIGURE_DEPTH)
    print("\nmedian / 90th percentile of |Δloss| (dB), every depth point, 5–20 km\n")
    print(table_cases(results))

    convs = {}
    print("\nmode exponents: max over modes of |mu(dz) - mu| x 20 km (rad), observed order\n")
    print("| waveguide | dz = 1 | 0.5 | 0.25 | 0.125 | orders |\n|---|---|---|---|---|---|")
    for name, wg in CASES.items():
        mc = mode_convergence(wg)
        print(f"| {name} | " + " | ".join(f"{e:.3f}" for e in mc["err"]) + " | "
              + ", ".join(f"{o:.2f}" for o in mc["order"]) + " |")

    conv_cases = ["sand 25 Hz, source 30 m", "sand 50 Hz, source 120 m"]
    if mod is None:
        print("\nthe pemarch module is not importable: the program's depth-step convergence is "
              "skipped; measured on the numpy re-implementation of the step instead")
    for name in conv_cases:
        wg = CASES[name]
        if mod is not None:
            conv = depth_convergence(wg, march=module_march_loss(mod))
            print("\n" + table_convergence(name, conv, "march (module)"))
            convs[f"march, {wg.frequency:g} Hz"] = conv
        conv = depth_convergence(wg, march=numpy_march_loss)
        print("\n" + table_convergence(name, conv, "numpy re-implementation"))
        if mod is None:
            convs[f"re-implementation, {wg.frequency:g} Hz"] = conv
    figure_convergence(os.path.join(args.docs, "accuracy_convergence.png"), convs)

    tr = transparency(exe, mod)
    print(f"\nmatched bottom, {tr['wg'].frequency:g} Hz: numpy re-implementation vs "
          f"{tr['run'].source}: max |Δloss| {tr['check']:.2e} dB")
    print(f"march vs deep same scheme, |Δloss| median / 90th pct at 5–20 km: "
          f"{tr['dloss'][0]:.4f} / {tr['dloss'][1]:.4f} dB")
    sel = tr["run"].ranges >= R_MIN
    print(f"reflected/direct field, median over depth and 5–20 km: "
          f"{np.median(tr['rel'][:, sel]):.1f} dB (floor {np.median(tr['floor'][:, sel]):.1f} dB)")
    print("beams (100 Hz), march / plane-wave over the beam spectrum / floor:")
    for a, b, q, fl in zip(tr["angles"], tr["beams"], tr["beams_predicted"], tr["beams_floor"]):
        print(f"  {a:g}°: {b:.2f} / {q:.2f} / {fl:.1f} dB")
    an = analytic_reflection_db(100.0, tr["angles"])
    print("plane wave (100 Hz): " + ", ".join(f"{a:g}°: {b:.1f} dB" for a, b in
                                              zip(tr["angles"], an)))
    figure_transparency(os.path.join(args.docs, "transparency.png"), tr)

    print("\nphase accumulated over 20 km (rad): three-point dz = 1 m / CN dr = 5 m / narrow angle")
    print("| f (Hz) | 5° | 10° | 20° | 30° |\n|---|---|---|---|---|")
    for f, row in phase_error_table():
        print(f"| {f} | " + " | ".join(f"{a:.2g} / {b:.2g} / {c:.2g}" for a, b, c in row) + " |")

    print("\nfraction of the attenuation one 5 m Crank-Nicolson step applies")
    print("| f (Hz) | K0·DR | 10° | 20° | 30° | 45° |\n|---|---|---|---|---|---|")
    for f, kdr, row in cn_attenuation_table():
        print(f"| {f} | {kdr:.2f} | " + " | ".join(f"{x:.3f}" for x in row) + " |")
    if args.wide_angle:
        sys.stdout.flush()
        return subprocess.run([sys.executable, os.path.join(HERE, "validate_wide_angle.py"), "--build",
                               args.build, "--plot", "wide_angle.png", "--out", args.docs]).returncode
    return 0


if __name__ == "__main__":
    sys.exit(main())
