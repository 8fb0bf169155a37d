#!/usr/bin/python3
"""The upslope wedge: 25 Hz, source 100 m deep, water 200 m deep at the source shoaling linearly to
0 at 4 km over a bottom of 1700 m/s, density 1.5 and 0.5 dB per wavelength (the material below the
floor is the half-space's). Draws the loss field and the loss along range at 30 m and 150 m.

    PYTHONPATH=build/python examples/wedge.py          # wedge.png in the working directory

The grid is the program's depth grid (240 points 1 m apart, the floor inside it) and 800 range
steps of 5 m; the nulls at 30 m between 1 and 2.5 km and the loss at 30 m at 2, 3 and 4 km are
printed (docs/sediment.md).
"""
import argparse
import os
import sys

import numpy as np

import pemarch
from figure_output import add_figure_options, figure_path

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import validate_sediment as vs  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_figure_options(p, "wedge.png")
    args = p.parse_args(argv)
    path = figure_path(p, args)
    depths, ranges, loss = vs.wedge_loss(pemarch)
    nulls, at = vs.wedge_summary(depths, ranges, loss)
    print("nulls at 30 m between 1 and 2.5 km: " + ", ".join(f"{r / 1000:.3f} km" for r in nulls))
    print("loss at 30 m: " + ", ".join(f"{v:.1f} dB at {r / 1000:g} km" for r, v in at.items()))
    if path is None:
        return
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 7.5), gridspec_kw={"height_ratios": [1.2, 1]})
    km = ranges / 1000.0
    image = top.pcolormesh(km, depths, loss, shading="auto", cmap="viridis_r", vmin=40, vmax=100)
    top.plot([0.0, 4.0], [200.0, 0.0], color="black", lw=1.2, label="sea floor")
    top.set_ylim(240, 0)
    top.set_xlim(0, 4)
    top.set_xlabel("range (km)")
    top.set_ylabel("depth (m)")
    top.set_title("upslope wedge, 25 Hz, source at 100 m: transmission loss", loc="right")
    fig.colorbar(image, ax=top, label="loss (dB)")
    top.legend(loc="lower left", bbox_to_anchor=(0.0, 1.08), borderaxespad=0.0, frameon=False)
    for depth, colour in ((30.0, "C0"), (150.0, "C3")):
        row = np.argmin(np.abs(depths - depth))
        bottom.plot(km, loss[row], color=colour, lw=1.0, label=f"receiver at {depth:g} m")
    bottom.set_ylim(100, 40)
    bottom.set_xlim(0, 4)
    bottom.set_xlabel("range (km)")
    bottom.set_ylabel("loss (dB)")
    bottom.grid(alpha=0.3)
    bottom.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print("wrote", path)


if __name__ == "__main__":
    main()
