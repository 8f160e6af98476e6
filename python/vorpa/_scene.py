"""vorpa.Scene: an open scene as a Python sequence of scan lines, over the
library's scene handle (vorpa._vorpa.Handle)."""
from __future__ import annotations

import concurrent.futures
import logging
import math
import os
import threading
import warnings as _warnings
import weakref
from typing import (TYPE_CHECKING, Any, Dict, Iterable, Iterator, List, NamedTuple, Optional,
                    Sequence, Tuple, Union, overload)

import numpy as np

from . import _errors
from ._errors import VorpaWarning
from ._select import one_index, select

if TYPE_CHECKING:  # pragma: no cover
    import xarray

try:
    from . import _vorpa
except ImportError as _missing:  # a source tree, or a worker that only runs `vorpa`
    _vorpa = None
    _vorpa_missing: Optional[ImportError] = _missing
else:
    _vorpa_missing = None
    _vorpa._set_error_factory(_errors.make_error)

__all__ = ["Line", "Scene", "open", "set_threads", "FIELDS", "FILL", "PathType"]

PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: What the library writes where a scene has no value (lon, lat, angles,
#: radiance); the quality byte says why.
FILL = -9999.0

#: The fields a read can fill, with their dtype and per-line shape ("p":
#: pixels, "pb": pixels x bands, "": one value a line).
FIELDS: Dict[str, Tuple[type, str]] = {
    "radiance": (np.float32, "pb"),
    "lon": (np.float64, "p"),
    "lat": (np.float64, "p"),
    "sensor_zenith": (np.float32, "p"),
    "sensor_azimuth": (np.float32, "p"),
    "solar_zenith": (np.float32, "p"),
    "solar_azimuth": (np.float32, "p"),
    "altitude": (np.float64, ""),
    "time": (np.float64, "p"),
    "line_time": (np.float64, ""),
    "quality": (np.uint8, "p"),
}

#: Bits of the quality byte, as the library sets them.
QUALITY_FLAGS = {
    "angle_replaced": 0x01,
    "time_replaced": 0x02,
    "no_position": 0x04,
    "altitude_clamped": 0x08,
    "radiance_fill": 0x10,
}

_log = logging.getLogger("vorpa")
# A library's logger: records go to the handlers the application sets up,
# and nowhere (not to the last-resort stderr handler) without one.
_log.addHandler(logging.NullHandler())

# Reads of more than this many lines are split into blocks read on the
# package's thread pool; smaller ones (a line, a Dask chunk) are read on the
# calling thread.
_SPLIT_LINES = 256
_MIN_BLOCK = 64

_pool_lock = threading.Lock()
_pool: Optional[concurrent.futures.ThreadPoolExecutor] = None
_threads: Optional[int] = None


def _usable_cores() -> int:
    """The processors this process may run on: the products' count (the
    command's default threads), so that every part of vorpa counts alike."""
    if _vorpa is not None:
        return _vorpa.usable_cores()
    return os.cpu_count() or 1  # pragma: no cover  (the extension is missing)


def set_threads(count: Optional[int]) -> None:
    """Sets how many threads read a large request (the lines of a whole
    variable) at once; None: the usable cores (VORPA_THREADS when set)."""
    global _pool, _threads
    if count is not None and (isinstance(count, bool) or int(count) != count or count < 1):
        raise ValueError(f"threads must be a positive integer, not {count!r}")
    with _pool_lock:
        old, _pool, _threads = _pool, None, (None if count is None else int(count))
    if old is not None:
        old.shutdown(wait=False)


def threads() -> int:
    """The threads a large read uses."""
    if _threads is not None:
        return _threads
    env = os.environ.get("VORPA_THREADS", "")
    return int(env) if env.isdigit() and int(env) > 0 else _usable_cores()


# Every open Scene, for the fork handler below.
_scenes: "weakref.WeakSet[Scene]" = weakref.WeakSet()


def _after_fork_in_child() -> None:
    """The parent's threads do not exist in a child: a new pool and new locks,
    and no block half read by one of them."""
    global _pool, _pool_lock
    _pool = None
    _pool_lock = threading.Lock()
    for scene in list(_scenes):
        scene._told_lock = threading.Lock()
        scene._geometry = _GeometryCache(scene)


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _the_pool() -> concurrent.futures.ThreadPoolExecutor:
    global _pool
    with _pool_lock:
        if _pool is None:
            _pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads(),
                                                          thread_name_prefix="vorpa-read")
        return _pool


def _runs(lines: np.ndarray) -> List[Tuple[int, int]]:
    """(first, count) of the runs of consecutive lines among sorted unique lines."""
    if lines.size == 0:
        return []
    breaks = np.flatnonzero(np.diff(lines) != 1) + 1
    starts = np.concatenate(([0], breaks))
    ends = np.concatenate((breaks, [lines.size]))
    return [(int(lines[s]), int(e - s)) for s, e in zip(starts, ends)]


def _datetime64_ns(unix_seconds: np.ndarray) -> np.ndarray:
    """datetime64[ns] of Unix times in seconds, converted as xarray decodes a
    "seconds since 1970-01-01" variable (so that a file the export wrote
    gives the same values); NaN becomes NaT."""
    seconds = np.asarray(unix_seconds, dtype=np.float64)
    finite = np.isfinite(seconds)
    ns = np.where(finite, seconds, 0.0) * 1e9
    out = ns.astype(np.int64).view("datetime64[ns]")
    out[~finite] = np.datetime64("NaT")
    return out


def _datetime64_ns_scalar(unix_seconds: float) -> np.datetime64:
    """_datetime64_ns of one time: the same truncation of seconds x 1e9."""
    if not math.isfinite(unix_seconds):
        return np.datetime64("NaT", "ns")
    return np.datetime64(int(unix_seconds * 1e9), "ns")


class Line(NamedTuple):
    """One scan line, copied out of the scene (later reads leave it alone).

    The library's values as it gives them: lon and lat float64 (deg), the
    angles float32 (deg; azimuths clockwise from north in [0, 360)), radiance
    (pixels, bands) float32 in uW cm-2 nm-1 sr-1 (from Scene.read of a BIL
    image, the transposed view of the line as the file holds it); vorpa.FILL (-9999) where the
    scene has no value, with the reason in `quality` (vorpa.QUALITY_FLAGS).
    """

    index: int  # the line of the scene, from 0
    time: np.datetime64  # time of the line (ns)
    unix_time: float  # the same, s since 1970-01-01 00:00:00 UTC
    altitude: float  # aircraft altitude, m
    lon: np.ndarray
    lat: np.ndarray
    sensor_zenith: np.ndarray
    sensor_azimuth: np.ndarray
    solar_zenith: np.ndarray
    solar_azimuth: np.ndarray
    radiance: np.ndarray
    quality: np.ndarray  # uint8 per pixel
    pixel_time: np.ndarray  # Unix s per pixel


_LINE_FIELDS = ("line_time", "altitude", "lon", "lat", "sensor_zenith", "sensor_azimuth",
                "solar_zenith", "solar_azimuth", "radiance", "quality", "time")


def _fspath(path: Any, what: str) -> str:
    if path is None:
        return ""
    try:
        path = os.fspath(path)
    except TypeError:
        raise TypeError(f"{what} must be a str, bytes or os.PathLike, not "
                        f"{type(path).__name__}") from None
    return os.fsdecode(path)


class Scene(Sequence[Line]):
    """An open scene; made by vorpa.open.  A sequence of its scan lines
    (``scene[k]``, ``scene[-1]``, ``scene[a:b:c]``, ``len(scene)``, ``for line
    in scene``) and a context manager that closes it.

    Attributes: instrument ("AVIRIS" or "PRISM"), flight_name, path, lines,
    pixels, bands, wavelength and fwhm (nm, float64, exact to the header's
    text), start_time and end_time (numpy.datetime64), files (everything the
    scene is read from), metadata (every key and value of the header, keys in
    lower case), radiance_units, geometry_source, and the map: utm_zone,
    south, epsg, crs_wkt, has_grid, geotransform (GDAL's order, None without
    a grid).

    Reads may run on any number of threads at once; each releases the GIL.
    A Scene pickles as the way to open it again (for Dask's workers).
    """

    def __init__(self, path: PathType, image: Optional[PathType] = None,
                 nav: Optional[PathType] = None, gain: Optional[PathType] = None,
                 positive: bool = False, positions: str = "centres",
                 require_gains: bool = False):
        self._handle = None
        self.path = ""
        if _vorpa is None:
            raise ImportError(f"vorpa's compiled extension is not available: {_vorpa_missing}")
        if positions not in ("centres", "grid"):
            raise ValueError(f'positions must be "centres" or "grid", not {positions!r}')
        self._open_args = (_fspath(path, "path"), _fspath(image, "image"),
                           _fspath(nav, "nav"), _fspath(gain, "gain"), bool(positive),
                           positions, bool(require_gains))
        if not self._open_args[0]:
            raise ValueError("path is empty")
        # As bytes, so that a name that is not UTF-8 reaches the library as it is.
        self._handle = _vorpa.Handle(*(os.fsencode(a) for a in self._open_args[:4]),
                                     self._open_args[4], positions == "grid",
                                     self._open_args[6])
        info = self._handle.info
        self.path: str = self._open_args[0]
        self.instrument: str = info["instrument"]
        self.flight_name: str = info["flight_name"]
        self.lines: int = info["lines"]
        self.pixels: int = info["pixels"]
        self.bands: int = info["bands"]
        self.wavelength: np.ndarray = info["wavelength"]
        self.fwhm: np.ndarray = info["fwhm"]
        for array in (self.wavelength, self.fwhm):
            array.flags.writeable = False
        self.radiance_units: str = info["radiance_units"]
        self.radiance_mode: str = info["radiance_mode"]
        self.positions: str = info["positions"]
        self.ignore_value: Optional[float] = info["ignore_value"]
        self.start_time: np.datetime64 = _datetime64_ns(np.array([info["start_time"]]))[0]
        self.end_time: np.datetime64 = _datetime64_ns(np.array([info["end_time"]]))[0]
        self.geometry_source: str = info["geometry_source"]
        self.observation_bands: int = info["observation_bands"]
        self.utm_zone: int = info["utm_zone"]
        self.south: bool = info["south"]
        self.epsg: int = info["epsg"]
        self.crs_wkt: str = info["crs_wkt"]
        self.has_grid: bool = info["has_grid"]
        self.geotransform: Optional[Tuple[float, ...]] = (
            tuple(info["geotransform"]) if info["has_grid"] else None)
        self.pixel_size: float = info["pixel_size"]
        self.rotation_deg: float = info["rotation_deg"]
        self.files: List[str] = [os.fsdecode(name) for name in info["files"]]
        self.metadata: Dict[str, str] = {os.fsdecode(k): os.fsdecode(v)
                                         for k, v in zip(info["keys"], info["values"])}
        #: What the scene assumed or replaced at open: (file, sentence) pairs.
        self.warnings: List[Tuple[str, str]] = [
            (os.fsdecode(f), os.fsdecode(m))
            for f, m in zip(info["warning_files"], info["warning_messages"])]
        for file, message in self.warnings:
            _warnings.warn(f"{file}: {message}", VorpaWarning, stacklevel=3)
            _log.warning("%s: %s", file, message)
        self._told = False
        self._told_lock = threading.Lock()
        # The arrays of one line of Scene.read: (field, shape, dtype), made
        # once.  A BIL image's line is read band-major, as the file holds it
        # (no reordering), and handed over as its transposed view.
        self._line_bands_first = self.metadata.get("interleave", "").strip().lower() == "bil"
        self._line_arrays = tuple(
            ("radiance_band_major", (1, self.bands, self.pixels), np.float32)
            if name == "radiance" and self._line_bands_first
            else (name, (1,) + self._shape(FIELDS[name][1]), FIELDS[name][0])
            for name in _LINE_FIELDS)
        self._geometry = _GeometryCache(self)
        _scenes.add(self)

    # -- pickling: the way to open the scene again --------------------------
    def __reduce__(self):
        return (Scene, self._open_args)

    # -- life -----------------------------------------------------------------
    @property
    def closed(self) -> bool:
        return self._handle is None or self._handle.closed

    def close(self) -> None:
        """Closes the scene (after the reads in progress); reads then raise ValueError."""
        if self._handle is not None:
            self._handle.close()

    def __enter__(self) -> "Scene":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._handle is None:
            return f"<vorpa.Scene {self.path!r}, not opened>"
        state = "closed" if self.closed else "open"
        return (f"<vorpa.Scene {self.instrument} {self.lines} lines x {self.pixels} pixels x "
                f"{self.bands} bands, {self.path!r}, {state}>")

    # -- the sequence -----------------------------------------------------------
    def __len__(self) -> int:
        return self.lines

    @overload
    def __getitem__(self, key: int) -> Line: ...

    @overload
    def __getitem__(self, key: slice) -> List[Line]: ...

    def __getitem__(self, key):
        """scene[k]: line k (negative from the end); scene[a:b:c]: a list of
        lines, in the slice's order."""
        if isinstance(key, slice):
            return self.read_lines(select(key, self.lines, "line"))
        return self.read(key)

    def __iter__(self) -> Iterator[Line]:
        """The lines in order, read a block at a time."""
        block = max(1, min(64, (1 << 24) // max(1, self.pixels * self.bands * 4)))
        for first in range(0, self.lines, block):
            yield from self.read_lines(np.arange(first, min(first + block, self.lines)))

    # -- reading ----------------------------------------------------------------
    def read(self, line: int) -> Line:
        """Reads scan line `line` (negative from the end) and returns a Line.
        IndexError outside the scene, TypeError for a non-integer."""
        # One call of the library into new arrays; nothing else per line.
        index = one_index(line, self.lines, "line")
        out = {name: np.empty(shape, dtype) for name, shape, dtype in self._line_arrays}
        self._handle.read_into(index, 1, out)
        if not self._told:
            self._tell_fallbacks(out["quality"])
        t = float(out["line_time"][0])
        radiance = out["radiance_band_major"][0].T if self._line_bands_first else \
            out["radiance"][0]
        return Line(index, _datetime64_ns_scalar(t), t, float(out["altitude"][0]),
                    out["lon"][0], out["lat"][0], out["sensor_zenith"][0],
                    out["sensor_azimuth"][0], out["solar_zenith"][0], out["solar_azimuth"][0],
                    radiance, out["quality"][0], out["time"][0])

    def read_lines(self, lines: Any) -> List[Line]:
        """The Lines that `lines` selects (an index, a slice, a list), in its order."""
        wanted = select(lines, self.lines, "line")
        values = self.read_fields(wanted, _LINE_FIELDS)
        out = []
        for k, index in enumerate(wanted.tolist()):
            t = float(values["line_time"][k])
            out.append(Line(index, _datetime64_ns(np.array([t]))[0], t,
                            float(values["altitude"][k]), values["lon"][k], values["lat"][k],
                            values["sensor_zenith"][k], values["sensor_azimuth"][k],
                            values["solar_zenith"][k], values["solar_azimuth"][k],
                            values["radiance"][k], values["quality"][k], values["time"][k]))
        return out

    def read_fields(self, lines: Any, fields: Iterable[str] = ("radiance",)
                    ) -> Dict[str, np.ndarray]:
        """Reads the named fields (see vorpa.FIELDS) of the selected lines into
        new arrays, one row per selected line in the selection's order:
        (lines, pixels, bands) for radiance, (lines, pixels) per pixel,
        (lines,) per line.  Only what the fields need is read or computed."""
        wanted = select(lines, self.lines, "line")
        fields = tuple(fields)
        for name in fields:
            if name not in FIELDS:
                raise KeyError(f"no field named {name!r} (fields: {', '.join(FIELDS)})")

        def allocate(n):
            return {name: np.empty((n,) + self._shape(FIELDS[name][1]), FIELDS[name][0])
                    for name in fields}

        def read(first, count, row, out):
            self._handle.read_into(first, count,
                                   {name: values[row:row + count] for name, values in out.items()})

        out = self._read_rows(wanted, allocate, read)
        if "quality" in out:
            self._tell_fallbacks(out["quality"])
        return out

    def read_geometry_field(self, lines: Any, field: str) -> np.ndarray:
        """One field other than radiance of the selected lines, as read_fields
        gives it.  All of them are read together and kept until each has
        been asked for once, so the variables of a dataset (read one after
        another, or by Dask's threads side by side) share one read of a block."""
        return self._geometry.take(select(lines, self.lines, "line"), field)

    def read_radiance(self, lines: Any = None, fills: Sequence[float] = (), *,
                      bands: Any = None, pixels: Any = None) -> np.ndarray:
        """The radiance of the selected lines band-major, (lines, bands,
        pixels) float32 as the datasets hold it, each sample equal to one of
        `fills` (at most two) made NaN in the same pass.

        bands: None (all), an index, a slice, a list of indices (order and
        repeats kept) or a tuple (low_nm, high_nm); pixels: None (all), an
        index, a slice or a list of indices.  Only the chosen bands of the
        pixels from the first to the last chosen are read from the image."""
        wanted = select(lines, self.lines, "line")
        band_index = None if bands is None else select(bands, self.bands, "band",
                                                       self.wavelength)
        if pixels is None:
            return self._read_radiance(wanted, fills, band_index, 0, self.pixels)
        pixel_index = select(pixels, self.pixels, "pixel")
        if pixel_index.size == 0:
            return self._read_radiance(wanted, fills, band_index, 0, 0)
        low, high = int(pixel_index.min()), int(pixel_index.max()) + 1
        values = self._read_radiance(wanted, fills, band_index, low, high - low)
        if pixel_index.size == high - low and pixel_index[0] == low and (
                pixel_index.size < 2 or bool(np.all(np.diff(pixel_index) == 1))):
            return values
        return values[:, :, pixel_index - low]

    def _read_radiance(self, wanted: np.ndarray, fills: Sequence[float],
                       band_index: Optional[np.ndarray], first_pixel: int,
                       pixel_count: int) -> np.ndarray:
        """The radiance of the lines `wanted`, of the bands `band_index`
        (None: all) and pixel_count pixels from first_pixel: (lines, bands,
        pixels) float32, read through the library's subset read."""
        fills = [float(v) for v in fills]
        bands = [] if band_index is None else [int(b) for b in band_index]
        nb = self.bands if band_index is None else len(bands)
        if nb == 0 or pixel_count == 0:
            return np.empty((wanted.size, nb, pixel_count), np.float32)

        def allocate(n):
            return {"radiance": np.empty((n, nb, pixel_count), np.float32)}

        def read(first, count, row, out):
            self._handle.read_radiance_band_major(first, count, out["radiance"][row:row + count],
                                                  fills, bands, first_pixel, pixel_count)

        return self._read_rows(wanted, allocate, read)["radiance"]

    def _read_rows(self, wanted: np.ndarray, allocate, read) -> Dict[str, np.ndarray]:
        """Reads the lines `wanted` (in its order, repeats kept): each run of
        consecutive lines in one call, or in blocks on the package's threads
        when the request is large; returns allocate()'s arrays filled."""
        unique, where = np.unique(wanted, return_inverse=True)
        out = allocate(unique.size)
        jobs = []
        row = 0
        for first, count in _runs(unique):
            jobs.extend(self._blocks(first, count, row))
            row += count
        if len(jobs) > 1 and sum(c for _, c, _ in jobs) > _SPLIT_LINES and threads() > 1:
            pool = _the_pool()
            futures = [pool.submit(read, f, c, r, out) for f, c, r in jobs]
            for future in futures:
                future.result()
        else:
            for first, count, r in jobs:
                read(first, count, r, out)
        if unique.size == wanted.size and np.array_equal(unique, wanted):
            return out
        return {name: values[where] for name, values in out.items()}

    def _shape(self, per: str) -> Tuple[int, ...]:
        return {"": (), "p": (self.pixels,), "pb": (self.pixels, self.bands)}[per]

    def _blocks(self, first: int, count: int, row: int) -> List[Tuple[int, int, int]]:
        """(first, count, row) of the blocks a run of lines is read in."""
        if count <= _SPLIT_LINES:
            return [(first, count, row)]
        parts = max(1, min(threads(), count // _MIN_BLOCK))
        size = -(-count // parts)
        return [(first + k, min(size, count - k), row + k) for k in range(0, count, size)]

    def _tell_fallbacks(self, quality: np.ndarray) -> None:
        """Logs once per scene (INFO, logger "vorpa") that some pixels took
        replaced values, and which."""
        if self._told:
            return
        seen = int(np.bitwise_or.reduce(quality, axis=None)) if quality.size else 0
        replaced = [name for name, bit in QUALITY_FLAGS.items()
                    if seen & bit and name != "radiance_fill"]
        if not replaced:
            return
        with self._told_lock:
            if self._told:
                return
            self._told = True
        _log.info("%s: some pixels took replaced values (%s); the quality variable tells "
                  "which", os.path.basename(self.path), ", ".join(replaced))

    def read_observation(self, lines: Any = None) -> np.ndarray:
        """The observation image's bands of the selected lines as the file
        holds them: (lines, observation_bands, pixels) float32.  VorpaError
        for a scene without an observation image."""
        wanted = select(lines, self.lines, "line")
        parts = [self._handle.read_observation(first, count) for first, count in _runs(
            np.unique(wanted))]
        if not parts:
            return np.empty((0, self.observation_bands, self.pixels), np.float32)
        unique, where = np.unique(wanted, return_inverse=True)
        return np.concatenate(parts)[where]

    # -- xarray -----------------------------------------------------------------
    def to_xarray(self, lines: Any = None, bands: Any = None, ortho: bool = False,
                  resolution: Optional[float] = None, dem: Optional[PathType] = None,
                  elevation: Optional[float] = None,
                  observation: bool = False, crs: Optional[str] = None) -> "xarray.Dataset":
        """The selected lines and bands as an xarray.Dataset in memory, named as
        xr.open_dataset(path, engine="vorpa") names them (see "One naming scheme"
        in docs/python.md); only the selected lines are read.

        lines: None (all), an index, a slice or a list of indices (order kept);
        bands: the same, or a tuple (low_nm, high_nm).
        ortho: True places the whole scene on the north-up UTM grid of its
        geometry lookup table (`vorpa ortho --glt`; `resolution` in metres,
        else the scene's), nearest neighbour: dimensions y, x (and
        wavelength), 1-D x and y, and the CRS (``ds.rio.crs``); with
        crs="EPSG:4326" the grid is in longitude and latitude (x and y in
        degrees), as `vorpa ortho --crs EPSG:4326`.
        dem (a terrain model GDAL reads) or elevation (metres) adds the
        ground: elev, slope, aspect and cosine_i; observation=True adds the
        eleven observation bands of the exports (path_length,
        to_sensor_azimuth, ..., earth_sun_distance) and elev, over that
        ground; computed as the ENVI and EMIT exports compute them.
        """
        from ._dataset import scene_dataset

        if crs is not None and not ortho:
            raise TypeError("crs applies to ortho=True")
        if ortho and lines is not None:
            raise TypeError("ortho=True places the whole scene: lines cannot be chosen")
        line_index = select(lines, self.lines, "line")
        band_index = select(bands, self.bands, "band", self.wavelength)
        ds = scene_dataset(self)
        geometry = dem is not None or elevation is not None or observation

        def load(chosen_lines: Any, index: Any) -> "xarray.Dataset":
            # Selected before the load, so that only the chosen lines and bands are read.
            chosen = {}
            if chosen_lines is not None:
                chosen["number_of_lines"] = chosen_lines
            if bands is not None:
                chosen["wavelength"] = band_index
            out = ds.isel(chosen).load()
            if geometry:
                from ._products import add_geometry

                out = add_geometry(self, out, index, dem, elevation, observation)
            return out

        if not ortho:
            return load(line_index if lines is not None else None, line_index)
        from ._dataset import RADIANCE_FILL_POSITIVE
        from ._ortho import block_lines, ortho_scene

        # The radiance goes to the map tile by tile in the library, each tile
        # read from its own lines; the blocks of lines carry the rest.
        radiance = (ds["Lt"].isel(wavelength=band_index).variable if bands is not None
                    else ds["Lt"].variable)
        fills = (FILL, RADIANCE_FILL_POSITIVE) if self.radiance_mode == "positive" else (FILL,)
        order = list(ds.variables)
        ds = ds.drop_vars("Lt")
        return ortho_scene(self, lambda first, end: load(slice(first, end), np.arange(first, end)),
                           block_lines(self, 8), resolution, crs,
                           radiance=("Lt", radiance, [int(b) for b in band_index], fills, order))


_GEOMETRY = tuple(name for name in FIELDS if name not in ("radiance", "time"))


class _GeometryCache:
    """Blocks of every field but radiance (and the per-pixel times), read
    once for the first variable that asks and handed to the others.

    The cache belongs to its scene and refers back to it weakly: a Scene
    dropped without close() goes (and closes its files) with its last
    reference, not when the cyclic collector runs."""

    def __init__(self, scene: Scene):
        self._scene_ref = weakref.ref(scene)
        self._lock = threading.Lock()
        self._blocks: "Dict[bytes, _Block]" = {}

    # Blocks larger than this are not shared: each field is read alone.
    LARGEST = 256 << 20

    @property
    def _scene(self) -> Scene:
        scene = self._scene_ref()
        if scene is None:
            raise ValueError("the scene is gone")
        return scene

    def take(self, wanted: np.ndarray, field: str) -> np.ndarray:
        per_line = self._scene.pixels * sum(np.dtype(FIELDS[name][0]).itemsize
                                            for name in _GEOMETRY)
        if field not in _GEOMETRY or wanted.size * per_line > self.LARGEST:
            return self._scene.read_fields(wanted, (field,))[field]
        key = wanted.tobytes()
        with self._lock:
            block = self._blocks.get(key)
            owner = block is None
            if owner:
                block = self._blocks[key] = _Block()
                # A bounded number of blocks, the oldest dropped first.
                while len(self._blocks) > 4 * threads() + 4:
                    self._blocks.pop(next(iter(self._blocks)))
        if owner:
            try:
                block.values = self._scene.read_fields(wanted, _GEOMETRY)
            except BaseException as error:
                block.error = error
                with self._lock:
                    self._blocks.pop(key, None)
                raise
            finally:
                block.ready.set()
        else:
            block.ready.wait()
            if block.error is not None:
                raise block.error
        with self._lock:
            value = block.values.pop(field, None)
            if not block.values:
                self._blocks.pop(key, None)
        if value is None:  # asked twice: read again
            value = self._scene.read_fields(wanted, (field,))[field]
        return value


class _Block:
    def __init__(self) -> None:
        self.ready = threading.Event()
        self.values: Dict[str, np.ndarray] = {}
        self.error: Optional[BaseException] = None


def open(path: PathType, image: Optional[PathType] = None, nav: Optional[PathType] = None,
         gain: Optional[PathType] = None, positive: bool = False,
         positions: str = "centres", require_gains: bool = False) -> Scene:
    """Opens a scene: a PRISM header (prm..._rdn_ort.hdr), an AVIRIS header
    (f..._img.hdr, on its observation path) or a preprocessed-scene
    descriptor; the library tells them apart (by name, else by content).

    image, nav and gain name an AVIRIS scene's radiance image, navigation
    track and gain file (None: the files beside the header).  positive=True
    gives the line readers' radiance rule (a non-positive sample becomes
    -32767) instead of every calibrated sample.  positions="grid" places a
    scene on a map grid at the grid points the line readers give (the corner
    of each pixel's cell, with PRISM's angles seen from there) instead of the
    pixel centres, where GDAL places the values of a file with the same map
    information.  require_gains=True makes an AVIRIS scene whose gains would
    be assumed (no gain file, no "data gain values", no ".gain" beside it) an
    error instead of a VorpaWarning.  Paths may be str, bytes or
    os.PathLike.  Raises VorpaError (an OSError; a missing file is also a
    FileNotFoundError).
    """
    return Scene(path, image, nav, gain, positive, positions, require_gains)
