"""The one naming scheme of a scene as an xarray.Dataset, shared by the
xarray backend (xr.open_dataset(path, engine="vorpa")), Scene.to_xarray and
the default NetCDF export of `vorpa export` (docs/python.md: "One naming scheme").

Dimensions number_of_lines, pixels_per_line and wavelength.  Every variable
is lazy: a BackendArray that reads, when indexed, only the lines and the
field it needs through the scene handle (GIL released, large requests split
over threads).
"""
from __future__ import annotations

import json
from typing import Any, Dict, Optional, Tuple

import numpy as np
import xarray as xr
from xarray.backends import BackendArray
from xarray.core import indexing

from ._scene import FILL, QUALITY_FLAGS, Scene

__all__ = ["scene_dataset", "LINES", "PIXELS", "BANDS"]

LINES = "number_of_lines"
PIXELS = "pixels_per_line"
BANDS = "wavelength"

RADIANCE_FILL_POSITIVE = -32767.0

_ANGLES = (
    ("sensor_zenith", "sensor zenith angle", "sensor_zenith_angle", (0.0, 180.0)),
    ("sensor_azimuth", "sensor azimuth angle, clockwise from north", "sensor_azimuth_angle",
     (0.0, 360.0)),
    ("solar_zenith", "solar zenith angle", "solar_zenith_angle", (0.0, 180.0)),
    ("solar_azimuth", "solar azimuth angle, clockwise from north", "solar_azimuth_angle",
     (0.0, 360.0)),
)


class _FieldArray(BackendArray):
    """One field of a scene, read on demand: axis 0 is the line, the rest
    the field's own shape (radiance band-major: bands, pixels); samples equal
    to a value of `fill` become NaN, and `convert` turns the values into the
    variable's (times into datetime64)."""

    def __init__(self, scene: Scene, field: str, dtype: Any, shape: Tuple[int, ...],
                 fill: Tuple[float, ...], convert=None):
        self.scene = scene
        self.field = field
        self.shape = shape
        self.dtype = np.dtype(dtype)
        self.fill = fill
        self.convert = convert

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        # At most one vector reaches the read (xarray turns the others into
        # the slices that cover them and picks the rest out in memory), so
        # that a list of bands is read as those bands over a window of pixels.
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER_1VECTOR,
                                                  self._read)

    def _read(self, key: Tuple[Any, ...]) -> np.ndarray:
        lines = key[0]
        if isinstance(lines, (int, np.integer)):
            lines = [int(lines)]
            keep_line_axis = False
        else:
            keep_line_axis = True
        if self.field == "radiance":
            return self._read_radiance(lines, key[1], key[2], keep_line_axis)
        values = self.scene.read_geometry_field(lines, self.field)
        for fill in self.fill:
            values[values == fill] = np.nan  # in place on the fresh array
        if self.convert is not None:
            values = self.convert(values)
        rest = tuple(key[1:])
        if rest and any(not (isinstance(k, slice) and k == slice(None)) for k in rest):
            values = values[(slice(None),) + rest] if not any(
                isinstance(k, np.ndarray) for k in rest) else _outer(values, rest)
        return values if keep_line_axis else values[0]

    def _read_radiance(self, lines: Any, bands: Any, pixels: Any,
                       keep_line_axis: bool) -> np.ndarray:
        """Lt[lines, bands, pixels]: only the bands asked for, over the
        window of pixels from the first to the last asked for, are read
        (band-major, NaN for the fills, in one pass of the binding)."""
        nb, npix = self.shape[1], self.shape[2]
        band_index = _indices(bands, nb)
        first, count, step, pixel_pick = _window(pixels, npix)
        values = self.scene._read_radiance(
            _line_indices(lines, self.shape[0]), self.fill,
            None if band_index.size == nb and _is_range(band_index, 0) else band_index,
            first, count)
        if pixel_pick is not None:
            values = values[:, :, pixel_pick]
        elif step != 1:
            values = values[:, :, ::step]
        if isinstance(bands, (int, np.integer)):
            values = values[:, 0]
        if isinstance(pixels, (int, np.integer)):
            values = values[..., 0]
        return values if keep_line_axis else values[0]


class _BandsFirst(BackendArray):
    """The radiance as Lt(wavelength, lines, pixels), the order GDAL and
    rioxarray place (their rows and columns are a variable's last two
    dimensions): each key is handed to the line-first array with its first
    two axes swapped, every axis kept, and the result turned back."""

    def __init__(self, lines_first: _FieldArray):
        self.inner = lines_first
        n, nb, npix = lines_first.shape
        self.shape = (nb, n, npix)
        self.dtype = lines_first.dtype

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER_1VECTOR,
                                                  self._read)

    def _read(self, key: Tuple[Any, ...]) -> np.ndarray:
        key = tuple(key) + (slice(None),) * (3 - len(key))
        drop = tuple(i for i, k in enumerate(key) if isinstance(k, (int, np.integer)))
        kept = tuple(slice(int(k), int(k) + 1) if i in drop else k for i, k in enumerate(key))
        values = self.inner._read((kept[1], kept[0], kept[2])).transpose(1, 0, 2)
        return values[tuple(0 if i in drop else slice(None) for i in range(3))]


def _is_range(index: np.ndarray, first: int) -> bool:
    """True when `index` is first, first + 1, ... in order."""
    return bool(index.size == 0 or (index[0] == first and (
        index.size == 1 or np.all(np.diff(index) == 1))))


def _indices(key: Any, n: int) -> np.ndarray:
    """The indices (int64) an outer key of one axis takes among n."""
    if isinstance(key, (int, np.integer)):
        return np.array([int(key)], dtype=np.int64)
    if isinstance(key, slice):
        return np.arange(n, dtype=np.int64)[key]
    return np.asarray(key, dtype=np.int64).reshape(-1)


def _line_indices(lines: Any, n: int) -> np.ndarray:
    return _indices(lines, n) if not isinstance(lines, list) else np.asarray(lines, np.int64)


def _window(key: Any, n: int) -> Tuple[int, int, int, Any]:
    """(first, count, step, pick) of an outer key of the pixel axis: the
    window of pixels to read, then every step-th of it, or the positions
    `pick` within it (a vector)."""
    if isinstance(key, (int, np.integer)):
        return int(key), 1, 1, None
    if isinstance(key, slice):
        start, stop, step = key.indices(n)
        if step < 0 or stop <= start:
            index = np.arange(n, dtype=np.int64)[key]
        else:
            return start, stop - start, step, None
    else:
        index = np.asarray(key, dtype=np.int64).reshape(-1)
    if index.size == 0:
        return 0, 0, 1, None
    low = int(index.min())
    count = int(index.max()) + 1 - low
    return low, count, 1, (None if index.size == count and _is_range(index, low)
                           else index - low)


def _outer(values: np.ndarray, rest: Tuple[Any, ...]) -> np.ndarray:
    """values[:, k1, k2, ...] with each k an int, slice or 1-D array taken
    independently (outer indexing)."""
    out = values
    axis = 1
    for k in rest:
        if isinstance(k, np.ndarray):
            out = np.take(out, k, axis=axis)
            axis += 1
        elif isinstance(k, slice):
            out = out[(slice(None),) * axis + (k,)]
            axis += 1
        else:
            out = np.take(out, k, axis=axis)
    return out


def _lazy(array: _FieldArray) -> indexing.LazilyIndexedArray:
    return indexing.LazilyIndexedArray(array)


def _attrs(long_name: str, standard_name: Any, units: Any, **more: Any) -> Dict[str, Any]:
    attrs: Dict[str, Any] = {"long_name": long_name}
    if standard_name is not None:
        attrs["standard_name"] = standard_name
    if units is not None:
        attrs["units"] = units
    attrs.update(more)
    return attrs


def _float_encoding(dtype: Any) -> Dict[str, Any]:
    return {"_FillValue": np.dtype(dtype).type(FILL), "dtype": np.dtype(dtype)}


class _GridArray(BackendArray):
    """UTM x or y of the pixel centres, from the scene's affine transform."""

    def __init__(self, scene: Scene, axis: int):
        self.scene = scene
        self.axis = axis
        self.shape = (scene.lines, scene.pixels)
        self.dtype = np.dtype(np.float64)

    def __getitem__(self, key: indexing.ExplicitIndexer) -> np.ndarray:
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key: Tuple[Any, ...]) -> np.ndarray:
        g = self.scene.geotransform
        lines = np.arange(self.shape[0], dtype=np.float64)[key[0]] + 0.5
        pixels = np.arange(self.shape[1], dtype=np.float64)[key[1]] + 0.5
        l_, p_ = np.atleast_1d(lines)[:, None], np.atleast_1d(pixels)[None, :]
        if self.axis == 0:
            values = g[0] + p_ * g[1] + l_ * g[2]
        else:
            values = g[3] + p_ * g[4] + l_ * g[5]
        return values[(0 if np.ndim(lines) == 0 else slice(None),
                       0 if np.ndim(pixels) == 0 else slice(None))]


def spatial_ref(scene: Scene) -> xr.Variable:
    """The CF grid-mapping variable: a scalar with the CRS (crs_wkt, and
    spatial_ref as GDAL writes it) and, with a grid, the GeoTransform."""
    attrs: Dict[str, Any] = {
        "crs_wkt": scene.crs_wkt,
        "spatial_ref": scene.crs_wkt,
        "grid_mapping_name": "transverse_mercator",
        "longitude_of_central_meridian": float(6 * scene.utm_zone - 183),
        "latitude_of_projection_origin": 0.0,
        "scale_factor_at_central_meridian": 0.9996,
        "false_easting": 500000.0,
        "false_northing": 10000000.0 if scene.south else 0.0,
        "semi_major_axis": 6378137.0,
        "inverse_flattening": 298.257223563,
        "epsg_code": f"EPSG:{scene.epsg}",
    }
    if scene.geotransform is not None:
        attrs["GeoTransform"] = " ".join(repr(float(v)) for v in scene.geotransform)
        attrs["gcps"] = _corner_points(scene)
    return xr.Variable((), np.int32(0), attrs)


class _GeoJSON(str):
    """A GeoJSON text that also answers a lookup of its members, as the
    parsed object would: rioxarray looks up the "features" of the grid
    mapping's "gcps", while a NetCDF attribute must be a text."""

    def __getitem__(self, key: Any) -> Any:
        if isinstance(key, str):
            return json.loads(str(self))[key]
        return str.__getitem__(self, key)

    def __reduce__(self):
        return (_GeoJSON, (str(self),))


def _corner_points(scene: Scene) -> _GeoJSON:
    """The four corners of the grid as ground control points (GeoJSON, the
    form rioxarray reads them in): with them its reprojection finds the
    extent of a rotated swath, which its bounds (taken as if north-up)
    miss.  Pixel and line count from the corner of the first pixel, as
    GDAL's control points do."""
    g = scene.geotransform
    features = []
    for k, (col, row) in enumerate(((0, 0), (scene.pixels, 0), (0, scene.lines),
                                    (scene.pixels, scene.lines))):
        x = g[0] + col * g[1] + row * g[2]
        y = g[3] + col * g[4] + row * g[5]
        features.append({"type": "Feature",
                         "properties": {"id": str(k + 1), "info": "", "row": float(row),
                                        "col": float(col)},
                         "geometry": {"type": "Point", "coordinates": [x, y, 0.0]}})
    return _GeoJSON(json.dumps({"type": "FeatureCollection", "features": features}))


def scene_dataset(scene: Scene, *, mask_and_scale: bool = True, decode_times: bool = True,
                  decode_coords: Any = True, concat_characters: bool = True,
                  use_cftime: Optional[bool] = None, decode_timedelta: Optional[bool] = None,
                  drop_variables: Any = None, decode_cf: bool = True) -> xr.Dataset:
    """The lazy Dataset of an open scene (it reads through `scene`).

    The scene is first laid out as a NetCDF file of the naming scheme holds
    it (fills as their values with a _FillValue attribute, times as seconds
    with their units, the coordinates named in "coordinates" attributes),
    then decoded as xarray decodes such a file with the netCDF4 backend and
    the same arguments.  Only the masking is done here rather than by
    xarray: the fills become NaN as the lines are read, in place."""
    if not decode_cf:
        mask_and_scale = decode_times = concat_characters = False
        decode_coords = decode_timedelta = False
    stored = _stored_dataset(scene, bool(mask_and_scale))
    if not decode_cf:
        if drop_variables is not None:
            names = [drop_variables] if isinstance(drop_variables, str) else drop_variables
            stored = stored.drop_vars(list(names), errors="ignore")
        return stored
    ds = xr.decode_cf(stored, concat_characters=concat_characters, mask_and_scale=False,
                      decode_times=decode_times, decode_coords=decode_coords,
                      drop_variables=drop_variables, use_cftime=use_cftime,
                      decode_timedelta=decode_timedelta)
    if decode_coords:
        # A file written from the dataset (to_netcdf) names the positions and
        # times as the variables' CF coordinates, as the export does.
        for variable in ds.data_vars.values():
            if PIXELS in variable.dims and LINES in variable.dims:
                named = [name for name in _AUXILIARY if name in ds.variables]
                named += variable.encoding.get("coordinates", "").split()
                variable.encoding["coordinates"] = " ".join(dict.fromkeys(named))
    return ds


# The per-line and per-pixel values a CF reader takes as a variable's
# coordinates, in the export's order.
_AUXILIARY = ("time", "lon", "lat", "x", "y")


def _stored_dataset(scene: Scene, mask: bool) -> xr.Dataset:
    """The scene as a NetCDF file of the naming scheme holds it; with `mask`
    its fills are NaN already (their _FillValue in the encoding, as
    xarray's decoding leaves it)."""
    n, npix, nb = scene.lines, scene.pixels, scene.bands
    per_pixel = (LINES, PIXELS)
    gridded = bool(scene.utm_zone) and bool(scene.crs_wkt)
    grid_attrs = {"grid_mapping": "spatial_ref"} if gridded else {}
    # The scalar grid mapping, and the band widths, are coordinates of the
    # variables that name them.
    grid_coords = {"coordinates": "spatial_ref"} if gridded else {}
    radiance_fill = (FILL, RADIANCE_FILL_POSITIVE) if scene.radiance_mode == "positive" \
        else (FILL,)

    def field(name: str, dtype: Any, shape: Tuple[int, ...], fill: Tuple[float, ...]):
        return _lazy(_FieldArray(scene, name, dtype, shape, fill if mask else ()))

    def filled(dtype: Any, attrs: Dict[str, Any]) -> Tuple[Dict[str, Any], Dict[str, Any]]:
        """attrs and encoding of a variable with the fill FILL."""
        encoding = _float_encoding(dtype)
        if mask:
            return attrs, encoding
        return {**attrs, "_FillValue": encoding.pop("_FillValue")}, encoding

    # The dimensions' own coordinates: the wavelength, and the indices of
    # lines and pixels, which also tell rioxarray which dimensions are the
    # swath's y and x (their map is the grid mapping's rotated transform).
    variables: Dict[str, Any] = {
        BANDS: xr.Variable(BANDS, np.array(scene.wavelength, dtype=np.float64),
                           _attrs("band centre wavelength", "radiation_wavelength", "nm")),
        LINES: xr.Variable(LINES, np.arange(n, dtype=np.int32),
                           _attrs("scan line of the scene, from 0", None, None, axis="Y")),
        PIXELS: xr.Variable(PIXELS, np.arange(npix, dtype=np.int32),
                            _attrs("pixel of the scan line, from 0", None, None, axis="X")),
        "fwhm": xr.Variable(BANDS, np.array(scene.fwhm, dtype=np.float64),
                            _attrs("full width at half maximum of the band", None, "nm")),
        "time": xr.Variable(
            LINES, field("line_time", np.float64, (n,), ()),
            _attrs("time of the scan line", "time", "seconds since 1970-01-01 00:00:00 UTC",
                   calendar="standard"),
            {"dtype": np.dtype(np.float64)}),
    }
    for name, long_name, standard_name, units, valid in (
            ("lon", "longitude", "longitude", "degrees_east", [-180.0, 180.0]),
            ("lat", "latitude", "latitude", "degrees_north", [-90.0, 90.0])):
        variables[name] = xr.Variable(
            per_pixel, field(name, np.float64, (n, npix), (FILL,)),
            *filled(np.float64, _attrs(long_name, standard_name, units,
                                       valid_range=np.array(valid))))
    if gridded:
        variables["spatial_ref"] = spatial_ref(scene)
        if scene.geotransform is not None:
            for name, axis, what in (("x", 0, "easting"), ("y", 1, "northing")):
                variables[name] = xr.Variable(
                    per_pixel, _lazy(_GridArray(scene, axis)),
                    _attrs(f"UTM {what} of the pixel centre",
                           "projection_x_coordinate" if axis == 0 else "projection_y_coordinate",
                           "m", grid_mapping="spatial_ref", **grid_coords))

    lt_coords = {"coordinates": " ".join(["fwhm"] + (["spatial_ref"] if gridded else []))}
    attrs, encoding = filled(np.float32, _attrs("at-sensor radiance", None,
                                                scene.radiance_units, **grid_attrs,
                                                **lt_coords))
    # Bands first: the order GDAL and rioxarray place (the export's too).
    variables["Lt"] = xr.Variable(
        (BANDS, LINES, PIXELS),
        _lazy(_BandsFirst(_FieldArray(scene, "radiance", np.float32, (n, nb, npix),
                                      radiance_fill if mask else ()))),
        attrs, encoding)
    variables["altitude"] = xr.Variable(
        LINES, field("altitude", np.float64, (n,), ()), _attrs("aircraft altitude", None, "m"))
    for name, long_name, standard_name, valid in _ANGLES:
        variables[name] = xr.Variable(
            per_pixel, field(name, np.float32, (n, npix), (FILL,)),
            *filled(np.float32, _attrs(long_name, standard_name, "degree",
                                       valid_range=np.array(valid, np.float32),
                                       **grid_attrs, **grid_coords)))
    variables["quality"] = xr.Variable(
        per_pixel, field("quality", np.uint8, (n, npix), ()),
        _attrs("quality of the pixel's values", None, None,
               flag_masks=np.array(list(QUALITY_FLAGS.values()), np.uint8),
               flag_meanings=" ".join(QUALITY_FLAGS), **grid_attrs, **grid_coords))

    attrs = {
        "Conventions": "CF-1.8",
        "title": f"{scene.instrument} Level-1 scene",
        "instrument": scene.instrument,
        "flight_name": scene.flight_name,
        "source_files": ", ".join(scene.files),
        "first_line": 0,
        "scene_lines": n,
        "time_coverage_start": _iso(scene.start_time),
        "time_coverage_end": _iso(scene.end_time),
    }
    if scene.warnings:
        # What the scene assumed at open, one "<file>: <sentence>" a line.
        attrs["warnings"] = "\n".join(f"{file}: {message}" for file, message in scene.warnings)
    index = {name: variables.pop(name) for name in (BANDS, LINES, PIXELS)}
    ds = xr.Dataset(variables, coords=index, attrs=attrs)
    # Chunks that follow the file: a few tens of MB of whole lines (every band
    # and pixel), so that chunks="auto" and chunks={} read every line once.
    # (Along lines only: a chunk of bands or pixels then reads only its own.)
    preferred = preferred_lines(scene)
    for name, variable in ds.variables.items():
        if LINES in variable.dims and name != LINES:
            variable.encoding["preferred_chunks"] = {LINES: preferred}
    return ds


#: The radiance a preferred chunk holds, bytes.
CHUNK_BYTES = 32 << 20


def preferred_lines(scene: Scene) -> int:
    """The lines of a preferred chunk: at most CHUNK_BYTES of float32
    radiance, a power of two (so that the chunk sizes people choose, 256 or
    1024 lines, keep to its bounds), at most the scene."""
    per_line = max(1, scene.pixels * scene.bands * 4)
    lines = 1 << max(0, (CHUNK_BYTES // per_line).bit_length() - 1)
    return max(1, min(scene.lines, lines))


def _iso(t: np.datetime64) -> str:
    if np.isnat(t):
        return ""
    return np.datetime_as_string(t, unit="ms") + "Z"

