"""A scene on the map: its arrays placed on the north-up UTM grid of its
geometry lookup table, nearest neighbour, as EMIT's readers place a product
with its glt_x and glt_y.

The table is built in this process by the products library the ``vorpa``
command runs (the table of ``vorpa ortho SCENE --glt``), so that the package
and the command place every scene on the very same grid.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

LINES, PIXELS = "number_of_lines", "pixels_per_line"


def lookup_table(scene: Any, resolution: Optional[float] = None) -> dict:
    """The scene's lookup table (see vorpa.lookup_table): glt_x, glt_y
    (1-based pixel and line, 0 where no scene pixel is near), geotransform,
    epsg and crs_wkt of its grid."""
    from ._products import lookup_table as build

    return build(scene, resolution)


def _spatial_ref(table: dict) -> Any:
    """The grid's CF grid mapping, as rioxarray writes it (crs_wkt and
    spatial_ref, GeoTransform), so that ds.rio.crs finds the CRS."""
    import xarray as xr

    wkt = table["crs_wkt"]
    transform = " ".join(repr(float(v)) for v in table["geotransform"])
    return xr.Variable((), np.int32(0), {"crs_wkt": wkt, "spatial_ref": wkt,
                                         "GeoTransform": transform})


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
    if len(dims) == 3 and dims[1] == LINES and dims[2] == PIXELS:
        out = np.full((values.shape[0],) + shape, _fill_of(values.dtype), dtype=values.dtype)
        out[:, valid] = values[:, line[valid], pixel[valid]]
        return (dims[0], "y", "x"), out
    if len(dims) == 3 and dims[0] == LINES and dims[2] == PIXELS:
        out = np.full((values.shape[1],) + shape, _fill_of(values.dtype), dtype=values.dtype)
        out[:, valid] = values[line[valid], :, pixel[valid]].T
        return (dims[1], "y", "x"), out
    return None, None


def ortho_dataset(scene: Any, ds: Any, resolution: Optional[float] = None) -> Any:
    """The loaded swath Dataset `ds` of `scene` (a Scene or a path) placed on
    its map."""
    import xarray as xr

    table = lookup_table(scene, resolution)
    glt_x = table["glt_x"].astype(np.int64)
    glt_y = table["glt_y"].astype(np.int64)
    valid = (glt_x > 0) & (glt_y > 0)
    pixel = np.where(valid, glt_x - 1, 0)
    line = np.where(valid, glt_y - 1, 0)

    west, size, _, north, _, minus_size = table["geotransform"]
    x = west + (np.arange(glt_x.shape[1]) + 0.5) * size   # cell centres, m
    y = north + (np.arange(glt_x.shape[0]) + 0.5) * minus_size
    data_vars, coords = {}, {"x": x, "y": y, "spatial_ref": _spatial_ref(table)}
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
        if "y" in dims:
            attrs["grid_mapping"] = "spatial_ref"
        item = xr.Variable(dims, placed, attrs)
        (coords if name in ds.coords else data_vars)[name] = item
    for name in ds.dims:
        if name in ds.coords and name not in (LINES, PIXELS):
            coords[name] = ds[name].variable
    out = xr.Dataset(data_vars, coords=coords, attrs=dict(ds.attrs))
    out.attrs["glt_geotransform"] = " ".join(repr(float(v)) for v in table["geotransform"])
    return out
