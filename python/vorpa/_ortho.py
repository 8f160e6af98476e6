"""A scene on the map: its arrays placed on the north-up UTM grid of its
geometry lookup table, nearest neighbour, as EMIT's readers place a product
with its glt_x and glt_y, line block after line block as they are read (the
swath itself is never held whole).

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
        args = [command, "ortho", os.fspath(path), "--glt", "-o", out]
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


def _cells_by_line(glt: Any) -> tuple:
    """The filled cells of the table (flat indices of the grid, row after
    row) with the scene line and pixel each takes, in order of line."""
    gx = glt.values[0].astype(np.int64).ravel()
    gy = glt.values[1].astype(np.int64).ravel()
    cells = np.flatnonzero((gx > 0) & (gy > 0))
    line, pixel = gy[cells] - 1, gx[cells] - 1
    order = np.argsort(line, kind="stable")
    return cells[order], line[order], pixel[order]


def _block_lines(ds: Any) -> int:
    """Lines read at a time: about 64 MB of radiance, and enough lines for
    the scene to read them on its threads."""
    from ._scene import _SPLIT_LINES

    line_bytes = max(1, ds.Lt.dtype.itemsize * ds.sizes.get("wavelength", 1)
                     * ds.sizes.get(PIXELS, 1))
    return max(_SPLIT_LINES + 1, (64 << 20) // line_bytes)


def ortho_scene(scene: Any, band_index: Any, resolution: Optional[float] = None) -> Any:
    """The scene's variables (radiance in the bands of `band_index`) placed
    on its map block of lines after block: each block is read, put into the
    cells that take its pixels and dropped, so that no more than the map and
    one block are ever held."""
    import xarray as xr

    from ._dataset import scene_dataset

    glt = lookup_table(scene.path, resolution)
    shape = glt.shape[1:]
    cells, cell_line, cell_pixel = _cells_by_line(glt)
    ds = scene_dataset(scene)
    if len(band_index) != scene.bands or np.any(band_index != np.arange(scene.bands)):
        ds = ds.isel(wavelength=band_index)

    placed, data_vars = {}, {}
    coords = {"x": glt.x.values, "y": glt.y.values}
    for name, var in ds.variables.items():
        if name in ("x", "y", "spatial_ref") or name in ds.dims:
            continue
        if LINES not in var.dims:
            (coords if name in ds.coords else data_vars)[name] = var
            continue
        if var.dims in ((LINES, PIXELS), (LINES,)):
            dims, out_shape = ("y", "x"), shape
        elif len(var.dims) == 3 and var.dims[0] == LINES and var.dims[2] == PIXELS:
            dims, out_shape = (var.dims[1], "y", "x"), (var.shape[1],) + shape
        else:
            continue
        placed[name] = (dims, np.full(out_shape, _fill_of(var.dtype), dtype=var.dtype))

    step = _block_lines(ds)
    npix = ds.sizes[PIXELS]
    for first in range(0, scene.lines, step):
        end = min(first + step, scene.lines)
        a, b = np.searchsorted(cell_line, [first, end])
        if a == b:
            continue
        where, line, pixel = cells[a:b], cell_line[a:b] - first, cell_pixel[a:b]
        block = ds.isel({LINES: slice(first, end)})
        for name, (dims, out) in placed.items():
            values = block[name].values
            if values.ndim == 1:
                out.reshape(-1)[where] = values[line]
            elif values.ndim == 2:
                out.reshape(-1)[where] = values[line, pixel]
            else:
                # Band after band: each band of the block gathered at once.
                bands = values.shape[1]
                per_band = np.ascontiguousarray(values.transpose(1, 0, 2)).reshape(bands, -1)
                out.reshape(bands, -1)[:, where] = per_band[:, line * npix + pixel]
            del values

    for name, (dims, out) in placed.items():
        var = ds.variables[name]
        attrs = {k: v for k, v in var.attrs.items() if k != "grid_mapping"}
        (coords if name in ds.coords else data_vars)[name] = xr.Variable(dims, out, attrs)
    for name in ds.dims:
        if name in ds.coords and name not in (LINES, PIXELS):
            coords[name] = ds[name].variable.load()
    out = xr.Dataset(data_vars, coords=coords, attrs=dict(ds.attrs))
    out.attrs["glt_geotransform"] = " ".join(repr(v) for v in glt.rio.transform().to_gdal())
    # In place: a copy of the map would double what the call holds.
    out.rio.write_crs(glt.rio.crs, inplace=True)
    return out.rio.write_coordinate_system(inplace=True)
