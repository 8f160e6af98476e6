"""A scene's products in this process: the exports (NetCDF CF and EMIT
layouts, the ENVI set), the GeoTIFF maps, the geometry lookup table and the
observation geometry, through the products library the ``vorpa`` command
runs, so that ``vorpa.export`` and ``vorpa.ortho`` write the command's very
bytes for the same options.

Each call releases the interpreter's lock while it works; one products job
runs at a time in the process (the netCDF library is not safe to call from
several threads at once).  Progress goes to ``progress(kind, done, total,
text)`` when given (kind: "start", "lines", "finish", "note"), else the
closing summary and the notes to the ``vorpa`` logger at INFO.
"""
from __future__ import annotations

import logging
import os
import re
from typing import Any, Callable, Optional, Sequence, Union

from ._errors import make_error
from ._scene import PathType, Scene, _vorpa

__all__ = ["export", "ortho", "lookup_table", "geometry", "observation_names"]

logger = logging.getLogger("vorpa")

ProgressFunction = Callable[[str, int, int, str], Any]
SceneOrPath = Union[Scene, PathType]


def _fsencode(value: Optional[PathType], what: str) -> bytes:
    if value is None:
        return b""
    if isinstance(value, bool) or not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be a path (str, bytes or os.PathLike), not "
                        f"{type(value).__name__}")
    return os.fsencode(value)


def _scene_args(scene_or_path: SceneOrPath) -> tuple:
    """The path and companion files the products open the scene with: a
    Scene's own, or a path with the files beside it."""
    if isinstance(scene_or_path, Scene):
        path, image, nav, gain = scene_or_path._open_args[:4]
        return tuple(os.fsencode(a) for a in (path, image, nav, gain))
    path = _fsencode(scene_or_path, "scene_or_path")
    if not path:
        raise ValueError("scene_or_path is empty")
    return path, b"", b"", b""


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be a count from 1 to 1024, not {threads!r}")
    return threads


def _elevation(elevation: Optional[float], dem: Optional[PathType]) -> Optional[float]:
    if elevation is None:
        return None
    if dem is not None:
        raise ValueError("give either elevation or dem, not both")
    value = float(elevation)
    if value != value or value in (float("inf"), float("-inf")):
        raise ValueError(f"elevation must be a finite height in metres, not {elevation!r}")
    return value


def _lines(lines: Any, what: str = "lines") -> tuple:
    """(first, end) of a slice of lines (end -1: to the scene's end)."""
    if lines is None:
        return 0, -1
    if not isinstance(lines, slice) or lines.step not in (None, 1):
        raise TypeError(f"{what} must be a slice of consecutive lines, such as slice(5, 10), "
                        f"not {lines!r}")
    first = 0 if lines.start is None else lines.start
    end = -1 if lines.stop is None else lines.stop
    if (not isinstance(first, int) or not isinstance(end, int) or first < 0
            or (end != -1 and end <= first)):
        raise ValueError(f"{what} needs 0 <= start < stop, not {lines!r}")
    return first, end


def _progress(progress: Optional[ProgressFunction], what: str) -> ProgressFunction:
    if progress is not None:
        if not callable(progress):
            raise TypeError("progress must be a function (kind, done, total, text)")
        return progress

    def log(kind: str, done: int, total: int, text: str) -> None:
        if kind in ("finish", "note") and text:
            logger.info("%s: %s", what, text)

    return log


def _raise(failure: Optional[tuple]) -> None:
    if failure is None:
        return
    status, message, _scene_files = failure
    raise make_error(status, 0, message)


def export(scene_or_path: SceneOrPath, output: PathType, format: str = "netcdf",
           layout: str = "cf", dem: Optional[PathType] = None,
           elevation: Optional[float] = None, lines: Optional[slice] = None,
           threads: Optional[int] = None, deflate: Optional[int] = None, force: bool = False,
           progress: Optional[ProgressFunction] = None) -> None:
    """Writes the scene as ``vorpa export`` does, the same bytes for the same
    options: ``format="netcdf"`` (``layout="cf"``, or ``"emit"``: OUTPUT and
    OUTPUT_obs.nc) or ``format="envi"`` (OUTPUT_rdn, _loc, _obs, _quality;
    OUTPUT a folder: the files named after the flight line).

    dem (a terrain model GDAL reads) or elevation (metres) give the ground of
    the ENVI and EMIT layouts; lines a slice of consecutive lines; threads
    the threads reading and compressing (None: one per usable core);
    deflate 0 to 9 (None: 1).  An existing output is kept unless force.
    Raises VorpaError naming the file and what is wrong; nothing is left
    under an output name after a failure.
    """
    if format not in ("netcdf", "envi"):
        raise ValueError(f'format must be "netcdf" or "envi", not {format!r}')
    if layout not in ("cf", "emit"):
        raise ValueError(f'layout must be "cf" or "emit", not {layout!r}')
    if format == "envi" and layout != "cf":
        raise ValueError('layout applies to format="netcdf" only')
    ground = _elevation(elevation, dem)
    if (ground is not None or dem is not None) and format == "netcdf" and layout == "cf":
        raise ValueError('elevation and dem apply to format="envi" and layout="emit"')
    if deflate is None:
        deflate = 1
    if isinstance(deflate, bool) or not isinstance(deflate, int) or not 0 <= deflate <= 9:
        raise ValueError(f"deflate must be a level from 0 to 9, not {deflate!r}")
    first, end = _lines(lines)
    out = _fsencode(output, "output")
    if not out:
        raise ValueError("output is empty")
    _raise(_vorpa.products_export(*_scene_args(scene_or_path), out, format, layout,
                                  _fsencode(dem, "dem"), ground, first, end, deflate,
                                  _threads(threads), bool(force),
                                  _progress(progress, "export")))


def _band_choice(bands: Any, wavelengths: Any) -> tuple:
    """(bands, nearest wavelengths, wavelength ranges) of an ortho map."""
    if bands is not None and wavelengths is not None:
        raise ValueError("give either bands or wavelengths, not both")
    chosen, nearest, ranges = [], [], []
    if bands is not None:
        items = [bands] if isinstance(bands, (int, slice)) else list(bands)
        for item in items:
            if isinstance(item, slice):
                if item.step not in (None, 1) or item.start is None or item.stop is None:
                    raise ValueError(f"a band range needs start and stop, not {item!r}")
                chosen.extend(range(item.start, item.stop))
            elif isinstance(item, bool) or not isinstance(item, int):
                raise TypeError(f"bands holds band numbers from 0 and slices, not {item!r}")
            else:
                chosen.append(item)
    if wavelengths is not None:
        # A (low, high) tuple is every band within it, as in the rest of the
        # package; a number or a list of numbers the band nearest each.
        if isinstance(wavelengths, tuple) and len(wavelengths) == 2:
            low, high = (float(v) for v in wavelengths)
            if not low <= high:
                raise ValueError(f"a wavelength range needs low <= high, not {wavelengths!r}")
            ranges.append((low, high))
        else:
            items = [wavelengths] if isinstance(wavelengths, (int, float)) else list(wavelengths)
            nearest.extend(float(v) for v in items)
    return chosen, nearest, ranges


def _geographic(crs: Optional[str]) -> bool:
    """True for a map in longitude and latitude: crs as ``--crs`` takes it."""
    if crs is None or crs == "UTM":
        return False
    if crs == "EPSG:4326":
        return True
    raise ValueError(f"crs must be EPSG:4326 or UTM, not {crs!r}")


def ortho(scene_or_path: SceneOrPath, output: PathType, bands: Any = None,
          wavelengths: Any = None, geometry: bool = False, rgb: bool = False, glt: bool = False,
          resolution: Optional[float] = None, dem: Optional[PathType] = None,
          elevation: Optional[float] = None, threads: Optional[int] = None,
          force: bool = False, progress: Optional[ProgressFunction] = None,
          crs: Optional[str] = None) -> None:
    """Writes the scene on its map as a Cloud-Optimized GeoTIFF, as
    ``vorpa ortho`` does, the same bytes for the same options.

    Without a choice every radiance band; bands (numbers from 0, or slices)
    or wavelengths (nm: the band nearest each number, or every band within a
    (low, high) tuple) choose some; geometry the eleven observation bands and
    the ground elevation (over dem or elevation); rgb the true-colour
    picture; glt the lookup table itself.  resolution is the cell size in
    metres (None: the scene's own).  crs is "UTM" (None: the scene's UTM
    zone) or "EPSG:4326" (longitude and latitude), as ``--crs``.
    """
    contents = [name for name, on in (("bands", bands is not None),
                                      ("wavelengths", wavelengths is not None),
                                      ("geometry", geometry), ("rgb", rgb), ("glt", glt)) if on]
    if len(contents) > 1:
        raise ValueError("give one of bands, wavelengths, geometry, rgb and glt, not "
                         + " and ".join(contents))
    ground = _elevation(elevation, dem)
    if (ground is not None or dem is not None) and not geometry:
        raise ValueError("elevation and dem apply to geometry=True")
    content = "geometry" if geometry else "rgb" if rgb else "glt" if glt else "radiance"
    chosen, nearest, ranges = _band_choice(bands, wavelengths)
    cell = 0.0 if resolution is None else float(resolution)
    if not cell >= 0 or cell == float("inf") or (resolution is not None and cell == 0):
        raise ValueError(f"resolution must be a positive number of metres, not {resolution!r}")
    out = _fsencode(output, "output")
    if not out:
        raise ValueError("output is empty")
    _raise(_vorpa.products_ortho(*_scene_args(scene_or_path), out, content, chosen, nearest,
                                 ranges, cell, _geographic(crs), _fsencode(dem, "dem"), ground,
                                 _threads(threads), bool(force), _progress(progress, "ortho")))


def lookup_table(scene_or_path: SceneOrPath, resolution: Optional[float] = None,
                 threads: Optional[int] = None,
                 progress: Optional[ProgressFunction] = None,
                 crs: Optional[str] = None) -> dict:
    """The scene's geometry lookup table, the one ``vorpa ortho --glt``
    writes: a dict of glt_x and glt_y (int32, rows x columns of the grid;
    1-based pixel and line, 0 where no scene pixel is near), geotransform
    (GDAL's six numbers), zone, south, epsg, crs_wkt and filled (cells that
    name a pixel).  crs: None or "UTM" for the scene's UTM zone, "EPSG:4326"
    for a grid in longitude and latitude (resolution stays in metres)."""
    cell = 0.0 if resolution is None else float(resolution)
    if resolution is not None and not (cell > 0 and cell != float("inf")):
        raise ValueError(f"resolution must be a positive number of metres, not {resolution!r}")
    table = _vorpa.products_lookup_table(*_scene_args(scene_or_path), cell, _geographic(crs),
                                         _threads(threads),
                                         _progress(progress, "lookup table"))
    if isinstance(table, tuple):
        _raise(table)
    return table


def observation_names() -> list:
    """The names of the eleven observation bands in snake case, from the
    products' band names ("To-sensor azimuth (0 to 360 ...)" is
    to_sensor_azimuth, "Cosine(i)" cosine_i)."""
    names = []
    for name in _vorpa.observation_band_names:
        short = name.split(" (")[0]
        names.append(re.sub(r"[^0-9a-z]+", "_", short.lower()).strip("_"))
    return names


def geometry(scene_or_path: SceneOrPath, lines: Optional[slice] = None,
             dem: Optional[PathType] = None, elevation: Optional[float] = None,
             threads: Optional[int] = None,
             progress: Optional[ProgressFunction] = None) -> dict:
    """The location and observation bands of a range of lines as the ENVI
    and EMIT exports compute them: a dict of first (the first line),
    location (lines x 3 x pixels, float64: longitude, latitude, ground
    elevation) and observation (lines x 11 x pixels, float32, in the order
    of observation_names()), -9999 where there is no value."""
    ground = _elevation(elevation, dem)
    first, end = _lines(lines)
    bands = _vorpa.products_geometry(*_scene_args(scene_or_path), first, end,
                                     _fsencode(dem, "dem"), ground, _threads(threads),
                                     _progress(progress, "geometry"))
    if isinstance(bands, tuple):
        _raise(bands)
    return bands


# Units of the observation bands, in their order.
_OBSERVATION_UNITS = ("m", "degree", "degree", "degree", "degree", "degree", "degree", "degree",
                      "1", "hours", "AU")
# The ground's bands a terrain gives the Dataset without observation=True.
_TERRAIN_BANDS = ("slope", "aspect", "cosine_i")
_FILL = -9999.0


def add_geometry(scene: Scene, ds: Any, line_index: Any, dem: Optional[PathType],
                 elevation: Optional[float], observation: bool) -> Any:
    """`ds` (the scene's lines `line_index`, in order) with the ground
    elevation ``elev`` and, with observation, the eleven observation bands,
    else (with a terrain) slope, aspect and cosine_i: as the ENVI and EMIT
    exports compute them, NaN where they have no value."""
    import numpy as np

    if dem is None and elevation is None and not observation:
        return ds
    wanted = np.asarray(line_index, dtype=np.int64)
    if wanted.size == 0:
        first, end = 0, 0
    else:
        first, end = int(wanted.min()), int(wanted.max()) + 1
    names = observation_names()
    dims = ("number_of_lines", "pixels_per_line")
    if end > first:
        bands = geometry(scene, slice(first, end), dem=dem, elevation=elevation)
        location = bands["location"][wanted - first]
        values = bands["observation"][wanted - first]
    else:
        location = np.empty((0, 3, scene.pixels), np.float64)
        values = np.empty((0, len(names), scene.pixels), np.float32)
    grid = {"grid_mapping": "spatial_ref"} if "spatial_ref" in ds.coords else {}
    ground = location[:, 2, :]
    ds = ds.assign(elev=(dims, np.where(ground == _FILL, np.nan, ground),
                         dict(long_name="ground elevation", units="m", **grid)))
    descriptions = list(_vorpa.observation_band_descriptions)
    for k, name in enumerate(names):
        if not observation and name not in _TERRAIN_BANDS:
            continue
        band = values[:, k, :]
        attrs = dict(long_name=_vorpa.observation_band_names[k], units=_OBSERVATION_UNITS[k],
                     description=descriptions[k], **grid)
        ds = ds.assign({name: (dims, np.where(band == np.float32(_FILL), np.float32(np.nan),
                                              band), attrs)})
    return ds
