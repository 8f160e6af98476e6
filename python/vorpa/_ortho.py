"""A scene on the map: its arrays placed on the north-up UTM grid of its
geometry lookup table, nearest neighbour, as EMIT's readers place a product
with its glt_x and glt_y, block of lines after block as they are read (the
swath itself is never held whole).

The table is built in this process by the products library the ``vorpa``
command runs (the table of ``vorpa ortho SCENE --glt``), so that the package
and the command place every scene on the very same grid.
"""

from __future__ import annotations

from typing import Any, Callable, Dict, Optional

import numpy as np

LINES, PIXELS = "number_of_lines", "pixels_per_line"


def lookup_table(scene: Any, resolution: Optional[float] = None,
                 crs: Optional[str] = None) -> dict:
    """The scene's lookup table (see vorpa.lookup_table): glt_x, glt_y
    (1-based pixel and line, 0 where no scene pixel is near), geotransform,
    epsg and crs_wkt of its grid."""
    from ._products import lookup_table as build

    return build(scene, resolution, crs=crs)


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


def _cells_by_line(glt_x: np.ndarray, glt_y: np.ndarray) -> tuple:
    """The filled cells of the table (flat indices of the grid, row after
    row) with the scene line and pixel each takes, in order of line."""
    gx = glt_x.astype(np.int64).ravel()
    gy = glt_y.astype(np.int64).ravel()
    cells = np.flatnonzero((gx > 0) & (gy > 0))
    line, pixel = gy[cells] - 1, gx[cells] - 1
    order = np.argsort(line, kind="stable")
    return cells[order], line[order], pixel[order]


def block_lines(scene: Any, bands: int) -> int:
    """Lines placed at a time: about 64 MB of radiance, and enough lines for
    the scene to read them on its threads."""
    from ._scene import _SPLIT_LINES

    line_bytes = max(1, 4 * bands * scene.pixels)
    return max(_SPLIT_LINES + 1, (64 << 20) // line_bytes)


def ortho_scene(scene: Any, load_block: Callable[[int, int], Any], step: int,
                resolution: Optional[float] = None, crs: Optional[str] = None,
                radiance: Optional[tuple] = None) -> Any:
    """The swath of `scene` placed on its map block of lines after block:
    load_block(first, end) gives the loaded swath Dataset of lines first to
    end - 1, whose values go straight to the cells that take them, so that
    no more than the map and one block are ever held.

    radiance: (name, variable, bands, fills, order) for the radiance, which
    the blocks leave out: the unloaded (wavelength, lines, pixels) variable
    (for its attributes), the scene bands it holds, the values that are
    NaN, and the order of the swath's variables; the library places it tile
    by tile (Scene handle's place_radiance), each tile read from its own
    lines on the package's threads."""
    import xarray as xr

    table = lookup_table(scene, resolution, crs)
    shape = table["glt_x"].shape
    cells, cell_line, cell_pixel = _cells_by_line(table["glt_x"], table["glt_y"])

    placed: Dict[str, Any] = {}
    template = None
    for first in range(0, scene.lines, step):
        end = min(first + step, scene.lines)
        a, b = np.searchsorted(cell_line, [first, end])
        if a == b and template is not None:
            continue
        block = load_block(first, end)
        if template is None:
            template = block
            for name, var in block.variables.items():
                if name in (LINES, PIXELS, "x", "y", "spatial_ref") or LINES not in var.dims:
                    continue
                if var.dims in ((LINES, PIXELS), (LINES,)):
                    dims, out_shape = ("y", "x"), shape
                elif len(var.dims) == 3 and var.dims[1:] == (LINES, PIXELS):
                    dims, out_shape = (var.dims[0], "y", "x"), (var.shape[0],) + shape
                elif len(var.dims) == 3 and var.dims[0] == LINES and var.dims[2] == PIXELS:
                    dims, out_shape = (var.dims[1], "y", "x"), (var.shape[1],) + shape
                else:
                    continue
                placed[name] = (dims, np.full(out_shape, _fill_of(var.dtype), dtype=var.dtype))
        # The block's cells in the map's order, so that the writes run along it.
        order = np.argsort(cells[a:b], kind="stable")
        where = cells[a:b][order]
        line, pixel = cell_line[a:b][order] - first, cell_pixel[a:b][order]
        for name, (dims, out) in placed.items():
            var = block[name]
            values = var.values
            if values.ndim == 1:
                out.reshape(-1)[where] = values[line]
            elif values.ndim == 2:
                out.reshape(-1)[where] = values[line, pixel]
            elif var.dims[0] == LINES:
                out.reshape(out.shape[0], -1)[:, where] = values[line, :, pixel].T
            else:
                out.reshape(out.shape[0], -1)[:, where] = values[:, line, pixel]
            del values
        del block

    if radiance is not None:
        name, variable, bands, fills, order = radiance
        values = np.empty((len(bands),) + shape, np.float32)
        scene._handle.place_radiance(np.ascontiguousarray(table["glt_x"], dtype=np.int32),
                                     np.ascontiguousarray(table["glt_y"], dtype=np.int32),
                                     values, list(fills), bands)
        placed[name] = ((variable.dims[0], "y", "x"), values)

    west, size, _, north, _, minus_size = table["geotransform"]
    x = west + (np.arange(shape[1]) + 0.5) * size   # cell centres, m (deg on EPSG:4326)
    y = north + (np.arange(shape[0]) + 0.5) * minus_size
    data_vars, coords = {}, {"x": x, "y": y, "spatial_ref": _spatial_ref(table)}
    for name, var in template.variables.items():
        if name in (LINES, PIXELS, "x", "y", "spatial_ref") or name in placed:
            continue
        if LINES not in var.dims:
            (coords if name in template.coords else data_vars)[name] = var
    for name, (dims, out) in placed.items():
        var = template.variables[name] if name in template.variables else radiance[1]
        attrs = {k: v for k, v in var.attrs.items() if k != "grid_mapping"}
        attrs["grid_mapping"] = "spatial_ref"
        (coords if name in template.coords else data_vars)[name] = xr.Variable(dims, out, attrs)
    if radiance is not None:
        # The swath's order of variables.
        rank = {name: i for i, name in enumerate(radiance[4])}
        data_vars = dict(sorted(data_vars.items(), key=lambda kv: rank.get(kv[0], len(rank))))
    out = xr.Dataset(data_vars, coords=coords, attrs=dict(template.attrs))
    out.attrs["glt_geotransform"] = " ".join(repr(float(v)) for v in table["geotransform"])
    return out
