#!/usr/bin/python3
"""Validation of the march over range-dependent sections against normal-mode references.

    PYTHONPATH=<build>/python tools/validate_section.py [--docs DIR]

A thermocline waveguide (1500 m/s down to 40 m, linear to the deep speed at 60 m, 240 m of water
over the sand bottom of tools/validate.py, C0 = 1500 m/s) on the 1 m x 5 m grid, two kinds of
section (tools/section.py has the references and their derivation):
  slow   the deep speed goes from 1490 to 1480 m/s linearly over 0-20 km (profile_ranges
         [0, 20 km]); reference: the adiabatic sum of the modes of the march's depth operator of
         every range step's profile, and the one-way coupled modes of the same operators (the
         amplitudes projected from each step's modes onto the next's), which measures what the
         adiabatic approximation leaves out;
  step   the deep speed drops at 10 km (profile_ranges [10 km, 10 km + 1 m]: steps up to 10 km
         use the left profile, the next the right one); reference: the left modes to 10 km,
         projected onto the right modes (mode matching), the right modes beyond.
Statistics: median and 90th percentile of |loss difference| (dB) over every depth point where
the reference's loss is below 100 dB, at every tenth range step in a window, as in
tools/validate.py. The range-independent march of the first profile against its own modes gives
the same statistics without range dependence (the floor: continuous spectrum near the source,
Crank-Nicolson's attenuation of steep modes); the section's march against the frozen references
(the modes of the first profile throughout, or no coupling at the step) shows what the range
dependence does to the loss. Draws docs/validation_section.png.
"""

import argparse
import os
import sys
from dataclasses import dataclass

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import pekeris as pk  # noqa: E402
import section as sc  # noqa: E402

NZ, DZ, NR, DR = 240, 1.0, 4000, 5.0
EVERY = 10
TOP, Z1, Z2 = 1500.0, 40.0, 60.0     # surface layer speed and the thermocline's depths
DEEP0 = 1490.0                        # deep speed of the first profile
STEP_RANGE = 10000.0
N0 = int(round(STEP_RANGE / DR))
SAND = dict(c_b=1700.0, rho_b=1.9, att_b=0.5)


@dataclass(frozen=True)
class Case:
    frequency: float
    source_depth: float
    change: float        # change of the deep speed, m/s (negative: slower)
    kind: str            # "slow" or "step"

    @property
    def column(self):
        return sc.Column(self.frequency, self.source_depth, **SAND)

    @property
    def name(self):
        what = "over 0–20 km" if self.kind == "slow" else "step at 10 km"
        return (f"{self.frequency:g} Hz, source {self.source_depth:g} m, "
                f"{self.change:+g} m/s {what}")

    @property
    def ranges(self):
        return [0.0, 20000.0] if self.kind == "slow" else [STEP_RANGE, STEP_RANGE + 1.0]

    @property
    def window(self):
        """Ranges of the statistics: 5-20 km; after the step for a step."""
        return (5000.0, 20000.0) if self.kind == "slow" else (STEP_RANGE + 100.0, 20000.0)


CASES = [
    Case(25.0, 30.0, -10.0, "slow"),
    Case(50.0, 120.0, -10.0, "slow"),
    Case(100.0, 120.0, -10.0, "slow"),
    Case(25.0, 30.0, -10.0, "step"),
    Case(50.0, 120.0, -10.0, "step"),
    Case(100.0, 120.0, -10.0, "step"),
    Case(50.0, 120.0, -30.0, "step"),
]
AT_RANGES = (6000.0, 10000.0, 12000.0, 15000.0, 20000.0)
FIGURE_DEPTH = 60.0


def profile(z, deep):
    """The thermocline profile with the deep speed `deep` on depths z."""
    z = np.asarray(z, float)
    thermocline = TOP + (deep - TOP) * (z - Z1) / (Z2 - Z1)
    return np.where(z <= Z1, TOP, np.where(z >= Z2, deep, thermocline))


def section_profiles(case):
    z = case.column.depths
    return np.stack([profile(z, DEEP0), profile(z, DEEP0 + case.change)], axis=1)


def environment(mod, case):
    col = case.column
    return mod.Environment(col.frequency, col.source_depth, col.c0, [0.0, Z1, Z2, NZ * DZ],
                           [TOP, TOP, DEEP0, DEEP0], col.rho_w, col.att_w, col.c_b, col.rho_b,
                           col.att_b)


def march(mod, case, section=True):
    """Loss (NZ, NR) of the section (or of its first profile alone)."""
    grid = mod.Grid(depth_points=NZ, depth_step=DZ, range_steps=NR, range_step=DR)
    env = environment(mod, case)
    P = section_profiles(case)
    if not section:
        return np.asarray(mod.Model(env, grid).loss(P[:, 0]))
    model = mod.Model(env, grid, profile_ranges=case.ranges)
    return np.asarray(model.loss(P))


def stats(loss, ref, ranges, window, cap=100.0):
    """(median, 90th percentile) of |loss - ref| over the depths where ref < cap, in the window."""
    sel = (ranges >= window[0]) & (ranges <= window[1])
    d = np.abs(loss - ref)[:, sel]
    ok = ref[:, sel] < cap
    return float(np.median(d[ok])), float(np.percentile(d[ok], 90))


def frozen_field(col, c, steps):
    """The modes of one profile throughout (the range-independent reference of that profile)."""
    mu = sc.initial_modes(col, c)
    m = sc.follow(col, np.asarray(c, float)[:, None], mu, stages=1)
    a = pk.starting_field(col.waveguide(), col.depths)[:-1] @ m.phi[:-1, :, 0]
    lam = sc.cn_factor(col, m.mu[:, 0])
    return m.phi[:, :, 0] @ (a[:, None] * lam[:, None] ** np.asarray(steps)[None, :])


def references(case, steps):
    """Losses of the references at `steps`: the section's reference, its variant(s), and the
    frozen one; plus diagnostics of the modes."""
    col = case.column
    P = section_profiles(case)
    r = np.asarray(steps, float) * DR
    out = {}
    if case.kind == "slow":
        u, modes = sc.adiabatic_field(col, case.ranges, P, NR, steps)
        counts = sc.node_counts(sc.ColumnModes(modes.mu[:, ::100], modes.phi[:, :, ::100]))
        out["ref"] = pk.loss_db(u, r)
        out["modes"] = (modes.mu.shape[0], modes.mu.shape[0])
        out["tracked"] = bool(np.all(counts == np.arange(modes.mu.shape[0])[:, None]))
        out["coupled"] = pk.loss_db(sc.coupled_field(col, case.ranges, P, NR, steps), r)
    else:
        u, left, right, out["residual"] = sc.step_field(col, P[:, 0], P[:, 1], N0, steps)
        out["ref"] = pk.loss_db(u, r)
        out["flux"] = pk.loss_db(sc.step_field(col, P[:, 0], P[:, 1], N0, steps,
                                               flux_matching=True)[0], r)
        out["uncoupled"] = pk.loss_db(sc.step_field(col, P[:, 0], P[:, 1], N0, steps,
                                                    coupled=False)[0], r)
        out["modes"] = (len(left[0]), len(right[0]))
        C = sc.overlap(col, *left, *right)
        out["coupling"] = float(np.max(np.abs(C - np.diag(np.diag(C)))))
    out["frozen"] = pk.loss_db(frozen_field(col, P[:, 0], steps), r)
    return out


def run_case(mod, case):
    steps = np.arange(EVERY, NR + 1, EVERY)
    r = steps * DR
    loss = march(mod, case)[:, steps - 1]
    flat = march(mod, case, section=False)[:, steps - 1]
    ref = references(case, steps)
    res = dict(case=case, steps=steps, ranges=r, loss=loss, refs=ref,
               modes=ref["modes"],
               section=stats(loss, ref["ref"], r, case.window),
               flat=stats(flat, ref["frozen"], r, case.window),
               frozen=stats(loss, ref["frozen"], r, case.window))
    if case.kind == "slow":
        res["coupled"] = stats(loss, ref["coupled"], r, case.window)
        res["adiabatic_vs_coupled"] = stats(ref["ref"], ref["coupled"], r, case.window)
    if case.kind == "step":
        res["flux"] = stats(loss, ref["flux"], r, case.window)
        res["uncoupled"] = stats(loss, ref["uncoupled"], r, case.window)
        res["flux_vs_ref"] = stats(ref["flux"], ref["ref"], r, case.window)
    best = ref["coupled"] if case.kind == "slow" else ref["ref"]
    res["at"] = [stats(loss, best, r, (x, x)) for x in AT_RANGES]
    return res


# --- output ------------------------------------------------------------------------------------

def f2(s):
    return f"{s[0]:.4f} / {s[1]:.3f}"


def table_slow(results):
    lines = ["| section | modes | march − adiabatic sum | march − coupled modes, every step "
             "| adiabatic − coupled | range-independent march − its modes "
             "| march − modes of the first profile |", "|---|---|---|---|---|---|---|"]
    for res in results:
        if res["case"].kind == "slow":
            lines.append(f"| {res['case'].name} | {res['modes'][0]} | {f2(res['section'])} | "
                         f"{f2(res['coupled'])} | {f2(res['adiabatic_vs_coupled'])} | "
                         f"{f2(res['flat'])} | {f2(res['frozen'])} |")
    return "\n".join(lines)


def table_step(results):
    lines = ["| section | modes left / right | march − mode matching "
             "| march − flux-normalised matching | march − uncoupled (adiabatic) step "
             "| range-independent march − its modes |", "|---|---|---|---|---|---|"]
    for res in results:
        if res["case"].kind == "step":
            lines.append(f"| {res['case'].name} | {res['modes'][0]} / {res['modes'][1]} | "
                         f"{f2(res['section'])} | {f2(res['flux'])} | {f2(res['uncoupled'])} | "
                         f"{f2(res['flat'])} |")
    return "\n".join(lines)


def table_at(results):
    lines = ["| section | " + " | ".join(f"{x / 1000:g} km" for x in AT_RANGES) + " |",
             "|---|" + "---|" * len(AT_RANGES)]
    for res in results:
        lines.append(f"| {res['case'].name} | " + " | ".join(f2(s) for s in res["at"]) + " |")
    return "\n".join(lines)


def figure(path, results):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    chosen = [res for res in results if res["case"].frequency == 50.0
              and res["case"].change == -10.0]
    fig, axes = plt.subplots(2, len(chosen), figsize=(12, 6.5), sharex=True,
                             height_ratios=[2, 1], squeeze=False)
    for k, res in enumerate(chosen):
        case = res["case"]
        i = int(round(FIGURE_DEPTH / DZ)) - 1
        km = res["ranges"] / 1000.0
        ax, ax1 = axes[0, k], axes[1, k]
        ax.plot(km, res["loss"][i], "k-", lw=1.6, label="march")
        label = "adiabatic sum" if case.kind == "slow" else "mode matching at the step"
        ax.plot(km, res["refs"]["ref"][i], "C1--", lw=1.2, label=label)
        other = "frozen" if case.kind == "slow" else "uncoupled"
        other_label = ("modes of the first profile" if case.kind == "slow"
                       else "uncoupled (adiabatic) step")
        ax.plot(km, res["refs"][other][i], "C0:", lw=1.2, label=other_label)
        ax.invert_yaxis()
        ax.set_ylabel("loss (dB)")
        ax.set_title(f"{case.name}, receiver {FIGURE_DEPTH:g} m", fontsize=9)
        ax.legend(loc="lower left", fontsize=8)
        ax1.semilogy(km, np.abs(res["loss"][i] - res["refs"]["ref"][i]) + 1e-6, "C1-", lw=1,
                     label=f"|march − {label}|")
        ax1.semilogy(km, np.abs(res["loss"][i] - res["refs"][other][i]) + 1e-6, "C0-", lw=0.8,
                     alpha=0.7, label=f"|march − {other_label}|")
        ax1.set_xlabel("range (km)")
        ax1.set_ylabel("|Δloss| (dB)")
        ax1.legend(loc="lower left", fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    p.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    args = p.parse_args(argv)
    import pemarch as mod
    results = [run_case(mod, case) for case in CASES]
    print("median / 90th percentile of |Δloss| (dB), every depth point with loss < 100 dB; "
          "slow sections over 5–20 km, steps over 10.1–20 km\n")
    print(table_slow(results))
    print()
    print(table_step(results))
    print("\nat single ranges (every depth point with loss < 100 dB): march − coupled modes "
          "(slow), march − mode matching (step)\n")
    print(table_at(results))
    print("\nchecks of the references:")
    for res in results:
        extra = (f"modes followed without a jump: {res['refs']['tracked']}"
                 if res["case"].kind == "slow"
                 else f"largest coupling |C_kj|, k != j: {res['refs']['coupling']:.3g}; "
                      f"field at the step outside the right modes {res['refs']['residual']:.2g}; "
                      f"flux-normalised − matching {f2(res['flux_vs_ref'])} dB")
        print(f"  {res['case'].name}: {extra}")
    figure(os.path.join(args.docs, "validation_section.png"), results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
