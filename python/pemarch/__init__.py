"""pemarch: a parabolic-equation range march for underwater acoustics, with its exact
tangent-linear and adjoint derivatives with respect to the sound-speed profile.

    env = pemarch.read_input("input.inp")          # or pemarch.Environment(...)
    ranges, speeds = pemarch.read_section(path)    # a section file: (M,) m, (NZ, M) m/s
    model = pemarch.Model(env, pemarch.Grid())     # 240 x 1 m in depth, 4000 x 5 m in range
    loss = model.loss()                            # dB, shape (NZ, NR)
    grad = model.gradient(seed)                    # dJ/dc for a seed dJ/dloss of shape (NZ, NR)
    losses = model.losses(profiles)                # (B, NZ) profiles -> (B, NZ, NR), in vector lanes
    grads = model.gradients(seeds, profiles)       # (B, NZ, NR) seeds -> (B, NZ); profiles optional
    band = pemarch.Band(env, [50.0, 51.0, 52.0])   # one model per frequency, marched concurrently
    p = band.pulse(i, n, pemarch.ricker(51.0), 400.0)  # time series at depth point i, range step n
    grad = model.gradient((zi, rn, w))             # a sparse seed: w[k] at [zi[k], rn[k]], 0-based
    tl = model.loss_at(depths, ranges)             # dB at points in metres, field bilinear between
    da = model.to_xarray(loss)                     # xarray.DataArray, depth and range in m
    env2 = env.replace(source_depth=50.0)          # a copy with one value changed

Depth point i (1..NZ) lies at i*DZ m, range step n (1..NR) at n*DR m; element [i-1, n-1] of a
loss belongs to depth point i and range step n. Arrays returned belong to the caller. Invalid
arguments raise ValueError (ArgumentError, or InputError for an input file or environment
values). The marches release the GIL, marching copies of their arrays; Ctrl-C stops a march
within about 0.1 s (KeyboardInterrupt) and leaves the model exact. Element b of a batch is bit
for bit the single call of element b; gradients march forward once for each distinct profile, so
batch seeds sharing one. The program's warnings of an input (a source outside the water, a
grid too coarse for the frequency, ...) are issued as PemarchWarning, a UserWarning, when the
Environment is read or the Model made. pemarch.__version__ is the program's version.
"""
from ._core import (ArgumentError, Environment, Grid, InputError, Model, PemarchWarning,
                    Sediment, __version__, model_bytes, read_input, read_section)
from .broadband import Band, ricker, synthesize, tone_burst
from .xarray_output import to_xarray as _to_xarray

Model.to_xarray = _to_xarray

__all__ = ["ArgumentError", "Environment", "Grid", "InputError", "Model", "PemarchWarning", "Sediment",
           "model_bytes", "read_input", "read_section", "Band", "ricker", "synthesize",
           "tone_burst"]
