"""A model's (NZ, NR) results as labelled arrays: xarray.DataArray with the grid as coordinates.

Needs Debian's python3-xarray (and, for DataArray.to_netcdf, python3-netcdf4); the rest of the
package does not.
"""
import numpy as np

# Attributes of the DataArray: the environment's values, each name carrying its unit, so that a
# NetCDF file written from it (CF conventions: units on the variables, scalars as attributes)
# holds what made the loss.
_ENVIRONMENT_ATTRIBUTES = [
    ("source_frequency_Hz", "frequency"),
    ("source_depth_m", "source_depth"),
    ("reference_sound_speed_m_per_s", "c0"),
    ("water_density", "water_density"),
    ("water_attenuation_dB_per_wavelength", "water_attenuation"),
    ("bottom_sound_speed_m_per_s", "bottom_speed"),
    ("bottom_density", "bottom_density"),
    ("bottom_attenuation_dB_per_wavelength", "bottom_attenuation"),
]


def _xarray():
    try:
        import xarray
    except ImportError as e:
        raise ImportError("Model.to_xarray needs xarray: install Debian's package python3-xarray "
                          "(apt-get install python3-xarray; python3-netcdf4 for NetCDF files)") from e
    return xarray


def to_xarray(model, values, name="loss", units="dB",
              long_name="transmission loss"):
    """values, shape (NZ, NR) (a loss, a tangent-linear loss, a sensitivity kernel), as an
    xarray.DataArray of dims ("depth", "range"): coordinates depth = model.depths and range =
    model.ranges in m (attributes units "m", standard_name, long_name; depth positive down),
    the data's attributes units (default "dB"), long_name and the environment's values (names
    ending in their unit), so that da.to_netcdf(path) writes a self-describing NetCDF file.
    ImportError naming Debian's python3-xarray when xarray is absent; ValueError for values of
    another shape."""
    xarray = _xarray()
    grid = model.grid
    shape = (grid.depth_points, grid.range_steps)
    data = np.asarray(values)
    if data.shape != shape or data.dtype.kind not in "fiu":
        raise ValueError("values: expected a real array of shape %s, got %s of shape %s"
                         % (shape, data.dtype, data.shape))
    depth = xarray.Variable("depth", model.depths, attrs={
        "units": "m", "standard_name": "depth", "long_name": "depth below the sea surface",
        "positive": "down", "axis": "Z"})
    range_ = xarray.Variable("range", model.ranges, attrs={
        "units": "m", "long_name": "horizontal range from the source"})
    environment = model.environment
    attrs = {"units": units, "long_name": long_name}
    for key, field in _ENVIRONMENT_ATTRIBUTES:
        attrs[key] = float(getattr(environment, field))
    return xarray.DataArray(np.array(data, dtype=np.float64), dims=("depth", "range"),
                            coords={"depth": depth, "range": range_}, name=name, attrs=attrs)
