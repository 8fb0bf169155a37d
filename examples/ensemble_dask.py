#!/usr/bin/python3
"""An ensemble of perturbed profiles on a dask.distributed cluster: the loss at one receiver.

By default a LocalCluster on this machine; --scheduler tcp://HOST:8786 runs the same tasks on a
cluster of machines (each worker needs the module pemarch on its PYTHONPATH).

    PYTHONPATH=build/python examples/ensemble_dask.py --members 16 --workers 2
"""
import argparse
import os
import sys
import time

import numpy as np

import pemarch

HERE = os.path.dirname(os.path.abspath(__file__))
_models = {}  # per worker process: one model per (environment, grid), about 300 MB each


def member_loss(environment, grid, amplitude, seed, depth, range_m):
    """The loss (dB) at one receiver for the profile plus a random smooth perturbation."""
    key = repr(environment) + repr(grid)
    model = _models.get(key)
    if model is None:
        model = _models[key] = pemarch.Model(environment, grid)
    rng = np.random.default_rng(seed)
    z = model.depths
    bottom = z[-1]
    # A sum of five random depth modes, zero at the sea floor, rms about `amplitude` m/s.
    perturbation = sum(rng.standard_normal() * np.cos((k + 0.5) * np.pi * z / bottom) for k in range(5))
    perturbation *= amplitude / np.sqrt(2.5)
    i = int(np.argmin(np.abs(z - depth)))
    n = int(np.argmin(np.abs(model.ranges - range_m)))
    return float(model.loss(model.profile + perturbation)[i, n])


def main(argv=None):
    from dask.distributed import Client, LocalCluster, as_completed

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--input", default=os.path.join(HERE, "input.inp"))
    p.add_argument("--scheduler", help="address of a running dask scheduler (default: a LocalCluster)")
    p.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    p.add_argument("--members", type=int, default=16)
    p.add_argument("--amplitude", type=float, default=2.0, help="rms perturbation, m/s")
    p.add_argument("--depth", type=float, default=60.0, help="receiver depth, m")
    p.add_argument("--range", type=float, default=10000.0, help="receiver range, m")
    args = p.parse_args(argv)

    environment = pemarch.read_input(args.input)
    grid = pemarch.Grid()
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    print(f"cluster: {client}")
    t0 = time.perf_counter()
    futures = client.map(member_loss, [environment] * args.members, [grid] * args.members,
                         [args.amplitude] * args.members, range(args.members), [args.depth] * args.members,
                         [args.range] * args.members, pure=False)
    losses = []
    for done, future in enumerate(as_completed(futures), 1):
        losses.append(future.result())
        print(f"{done:4d}/{args.members}  loss = {losses[-1]:8.3f} dB  ({time.perf_counter() - t0:6.1f} s)",
              flush=True)
    losses = np.array(losses)
    print(f"loss at {args.depth:g} m, {args.range / 1e3:g} km over {args.members} members: "
          f"mean {losses.mean():.3f} dB, spread (std) {losses.std(ddof=1):.3f} dB, "
          f"range {losses.min():.3f} .. {losses.max():.3f} dB")
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
