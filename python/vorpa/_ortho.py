"""A scene on the map: its arrays placed on the north-up UTM grid of its
geometry lookup table, nearest neighbour, as EMIT's readers place a product
with its glt_x and glt_y.

The table comes from the ``vorpa`` command (``vorpa ortho SCENE --glt``), so
that the package and the command place every scene on the very same grid.
"""

from __future__ import annotations

import os
import subprocess
import tempfile
from typing import Any, Optional

import numpy as np

from ._errors import VorpaError

LINES, PIXELS = "number_of_lines", "pixels_per_line"


def lookup_table(path: str, resolution: Optional[float] = None) -> Any:
    """The scene's lookup table as a DataArray (band 1 glt_x, band 2 glt_y;
    1-based pixel and line, 0 where no scene pixel is near) on its grid, with
    the CRS."""
    import rioxarray  # noqa: F401  (the .rio accessor and GeoTIFF reading)

    from .batch import locate_command

    command = locate_command()
    with tempfile.TemporaryDirectory(prefix="vorpa-glt-") as folder:
        out = os.path.join(folder, "glt.tif")
        args = [command, "ortho", os.fspath(path), "--glt", "-o", out, "--threads", "1"]
        if resolution is not None:
            if not float(resolution) > 0:
                raise ValueError(f"resolution must be a positive number of metres, not {resolution!r}")
            args += ["--resolution", repr(float(resolution))]
        done = subprocess.run(args, capture_output=True, text=True)
        if done.returncode != 0:
            raise VorpaError(done.stderr.strip().splitlines()[-1] if done.stderr.strip()
                             else f"{path}: vorpa ortho failed ({done.returncode})")
        with rioxarray.open_rasterio(out) as glt:
            return glt.load()


def _fill_of(dtype: np.dtype) -> Any:
    if np.issubdtype(dtype, np.datetime64):
        return np.datetime64("NaT")
    if np.issubdtype(dtype, np.floating):
        return np.nan
    return 0


def _place(values: np.ndarray, dims: tuple, line: np.ndarray, pixel: np.ndarray,
           valid: np.ndarray) -> tuple:
    """`values` on the grid: the cell (y, x) takes the scene's value at
    (line[y, x], pixel[y, x]) where valid, the fill elsewhere."""
    shape = valid.shape
    if dims == (LINES, PIXELS):
        out = np.full(shape, _fill_of(values.dtype), dtype=values.dtype)
        out[valid] = values[line[valid], pixel[valid]]
        return ("y", "x"), out
    if dims == (LINES,):
        out = np.full(shape, _fill_of(values.dtype), dtype=values.dtype)
        out[valid] = values[line[valid]]
        return ("y", "x"), out
    if len(dims) == 3 and dims[0] == LINES and dims[2] == PIXELS:
        out = np.full((values.shape[1],) + shape, _fill_of(values.dtype), dtype=values.dtype)
        out[:, valid] = values[line[valid], :, pixel[valid]].T
        return (dims[1], "y", "x"), out
    return None, None


def ortho_dataset(path: str, ds: Any, resolution: Optional[float] = None) -> Any:
    """The loaded swath Dataset `ds` of the scene `path` placed on its map."""
    import xarray as xr

    glt = lookup_table(path, resolution)
    glt_x = glt.values[0].astype(np.int64)
    glt_y = glt.values[1].astype(np.int64)
    valid = (glt_x > 0) & (glt_y > 0)
    pixel = np.where(valid, glt_x - 1, 0)
    line = np.where(valid, glt_y - 1, 0)

    data_vars, coords = {}, {"x": glt.x.values, "y": glt.y.values}
    for name, var in ds.variables.items():
        if name in (LINES, PIXELS):  # the swath's indices: no place on the map
            continue
        if name in ("x", "y", "spatial_ref") or LINES not in var.dims:
            if name not in ("x", "y", "spatial_ref") and name not in ds.dims:
                (coords if name in ds.coords else data_vars)[name] = var
            continue
        dims, placed = _place(var.values, var.dims, line, pixel, valid)
        if dims is None:
            continue
        attrs = {k: v for k, v in var.attrs.items() if k != "grid_mapping"}
        item = xr.Variable(dims, placed, attrs)
        (coords if name in ds.coords else data_vars)[name] = item
    for name in ds.dims:
        if name in ds.coords and name not in (LINES, PIXELS):
            coords[name] = ds[name].variable
    out = xr.Dataset(data_vars, coords=coords, attrs=dict(ds.attrs))
    out.attrs["glt_geotransform"] = " ".join(repr(v) for v in glt.rio.transform().to_gdal())
    return out.rio.write_crs(glt.rio.crs).rio.write_coordinate_system()
