"""What the Python module's tests share: the project's folders, the module itself, the reference
case's environment, a bit-for-bit comparison and the tolerances of the derivative checks.

The module's tests run under pytest with <build>/python on PYTHONPATH; the plotting tool's unittest
discovery of this folder imports them too, where the module may be missing: there `pemarch` is
None and they are skipped. This file needs neither pytest nor the module.
"""
import os

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
DATA = os.path.join(ROOT, "tests", "data")
REFERENCE_INPUT = os.path.join(DATA, "summer_thermocline", "input.inp")


def import_pemarch(required_with=None):
    """The module pemarch, or None where it does not import; a failed import raises where the
    environment variable `required_with` is set (CTest sets it for the module's tests)."""
    try:
        import pemarch
    except ImportError:
        if required_with and os.environ.get(required_with):
            raise
        return None
    return pemarch


# The reference case tests/data/summer_thermocline as keyword arguments of pemarch.Environment.
SUMMER = dict(frequency=150.0, source_depth=30.0, c0=1500.0,
              profile_depths=[0.0, 20.0, 40.0, 60.0, 100.0, 150.0, 240.0],
              profile_speeds=[1535.0, 1533.5, 1521.0, 1502.0, 1491.0, 1488.5, 1489.0],
              water_density=1.0, water_attenuation=0.0, bottom_speed=1650.0, bottom_density=1.8,
              bottom_attenuation=0.8)


def summer(**changes):
    """The reference case's environment, with the given values changed."""
    import pemarch
    return pemarch.Environment(**dict(SUMMER, **changes))


def uniform(frequency=100.0, source=400.0, bottom=(1500.0, 1.0, 0.0)):
    """Uniform 1500 m/s water (5 km of profile, deeper than any test's grid) over a half-space of
    (speed, density, attenuation); matched by default."""
    import pemarch
    return pemarch.Environment(frequency, source, 1500.0, [0.0, 5000.0], [1500.0, 1500.0], 1.0, 0.0, *bottom)


def same_bits(a, b):
    """The same shape, type and bytes (a -0 is not a 0, a NaN is itself)."""
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


# |<w, T d> / <B w, d> - 1| of the tangent-linear march T and the adjoint march B: rounding only.
TRANSPOSITION = 1e-10
# A misfit's gradient along a unit direction against the central difference of step CENTRAL_STEP
# (m/s): truncation ~h^2 and rounding ~eps/h both below CENTRAL_DIFFERENCE relative.
CENTRAL_STEP = 1e-3
CENTRAL_DIFFERENCE = 1e-6
