#!/usr/bin/python3
"""An ensemble of perturbed profiles on a dask.distributed cluster: the loss at one receiver.

By default a LocalCluster on this machine; --scheduler tcp://HOST:8786 runs the same tasks on a
cluster of machines (each worker needs the module pemarch on its PYTHONPATH). Each task marches a
chunk of members (--chunk) in one model.losses batch, four at a time in vector lanes.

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


def member_profile(model, amplitude, seed):
    """The model's profile plus the random smooth perturbation of member `seed`, m/s."""
    rng = np.random.default_rng(seed)
    z = model.depths
    bottom = z[-1]
    # A sum of five random depth modes, zero at the sea floor, rms about `amplitude` m/s.
    perturbation = sum(rng.standard_normal() * np.cos((k + 0.5) * np.pi * z / bottom) for k in range(5))
    perturbation *= amplitude / np.sqrt(2.5)
    return model.profile + perturbation


def chunk_losses(environment, grid, amplitude, seeds, depth, range_m):
    """The loss (dB) at one receiver of each member in `seeds`, all marched in one batch
    (model.losses: four members at a time in vector lanes, each bit for bit its own model.loss)."""
    key = repr(environment) + repr(grid)
    model = _models.get(key)
    if model is None:
        model = _models[key] = pemarch.Model(environment, grid)
    profiles = np.stack([member_profile(model, amplitude, seed) for seed in seeds])
    i = int(np.argmin(np.abs(model.depths - depth)))
    n = int(np.argmin(np.abs(model.ranges - range_m)))
    return [float(x) for x in model.losses(profiles)[:, i, n]]


def main(argv=None):
    from dask.distributed import Client, LocalCluster, as_completed

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--input", default=os.path.join(HERE, "input.inp"))
    p.add_argument("--scheduler", help="address of a running dask scheduler (default: a LocalCluster)")
    p.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    p.add_argument("--members", type=int, default=16)
    p.add_argument("--chunk", type=int, default=8,
                   help="members per task, marched in one batch (default 8: two groups of four lanes)")
    p.add_argument("--amplitude", type=float, default=2.0, help="rms perturbation, m/s")
    p.add_argument("--depth", type=float, default=60.0, help="receiver depth, m")
    p.add_argument("--range", type=float, default=10000.0, help="receiver range, m")
    args = p.parse_args(argv)
    if args.chunk < 1:
        p.error("--chunk must be at least 1")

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
    chunks = [range(k, min(k + args.chunk, args.members)) for k in range(0, args.members, args.chunk)]
    futures = client.map(chunk_losses, [environment] * len(chunks), [grid] * len(chunks),
                         [args.amplitude] * len(chunks), chunks, [args.depth] * len(chunks),
                         [args.range] * len(chunks), pure=False)
    losses = []
    for future in as_completed(futures):
        for loss in future.result():
            losses.append(loss)
            print(f"{len(losses):4d}/{args.members}  loss = {loss:8.3f} dB  ({time.perf_counter() - t0:6.1f} s)",
                  flush=True)
    losses = np.array(losses)
    print(f"loss at {args.depth:g} m, {args.range / 1e3:g} km over {args.members} members: "
          f"mean {losses.mean():.3f} dB, spread (std) {losses.std(ddof=1):.3f} dB, "
          f"range {losses.min():.3f} .. {losses.max():.3f} dB")
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
