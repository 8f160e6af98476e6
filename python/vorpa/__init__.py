"""AVIRIS and PRISM Level-1 scenes from Python, through libvorpa.

    import vorpa

    with vorpa.open("prm20160118t163646_rdn_ort.hdr") as scene:
        line = scene.read(0)            # time, geolocation, angles, radiance
        ds = scene.to_xarray()          # the whole scene as an xarray.Dataset

Every fault of a scene's files raises VorpaError, with the status the C
library would have ended the process with (``.status``) and its one-line report
(``.message``); the interpreter survives it and the next scene opens as usual.

Reading order matters.  A line without a usable time of its own takes the
time of the line read before it, and an invalid angle takes the last
replacement made; both remembered values are shared by every scene of the
process, as in the C library.  Reading a scene's lines in order from its first
line gives the values a C reader gets; ``to_xarray`` and iteration always read
that way, even when only later lines are kept.

The library's progress lines (what opening prints) go to the logger "vorpa"
at level INFO; ``logging.basicConfig(level=logging.INFO)`` shows them.

The library is single-threaded: the package holds one lock around every call
into it and releases the interpreter lock while a line is read, so other
Python threads run meanwhile.
"""

import os
from typing import NamedTuple

import numpy as np

try:
    from . import _vorpa
except ImportError as _missing:
    # Without the compiled part (a source tree, a worker that only runs the
    # `vorpa` command) vorpa.batch still works; opening a scene says why not.
    _vorpa = None
    _vorpa_missing = _missing

__all__ = ["VorpaError", "Line", "Scene", "open"]


class VorpaError(Exception):
    """A fault of a scene's files, as the library reports it.

    ``status`` is the exit status the C library would end the process with
    (-1: a named file cannot be opened or is not a valid scene; 1: anything
    else) and ``message`` its one-line report, for example
    "-E- src/libvorpa/read_prism line 350: unable to open prm..._rdn_ort".
    """

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


if _vorpa is not None:
    _vorpa._set_error_class(VorpaError)


class Line(NamedTuple):
    """One scan line, copied out of the scene: the next read leaves it as it is.

    Per-pixel arrays hold one value per pixel, in the library's precision:
    lon and lat float64 (deg; -999 for AVIRIS and -9999 for PRISM where the grid
    gave no number), the angles float32 (deg; -9999 or below where invalid).
    radiance is (pixels, bands) float32 in uW cm-2 nm-1 sr-1, -32767 where the
    raw sample was not positive.
    """

    time: np.datetime64  # time of the line (ns resolution, exact to the microsecond)
    unix_time: float  # the same, seconds since 1970-01-01 00:00:00 UTC, as the record holds it
    altitude: float  # aircraft altitude, km
    lon: np.ndarray
    lat: np.ndarray
    sensor_zenith: np.ndarray
    sensor_azimuth: np.ndarray
    solar_zenith: np.ndarray
    solar_azimuth: np.ndarray
    radiance: np.ndarray


def _datetime64(unix_seconds):
    """numpy.datetime64 (ns) of a Unix time, rounded to the microsecond."""
    if not np.isfinite(unix_seconds):
        return np.datetime64("NaT", "ns")
    return np.datetime64(int(round(unix_seconds * 1e6)) * 1000, "ns")


def _read_only(array):
    array.flags.writeable = False
    return array


# Variable attributes as `vorpa export` writes them.
_RADIANCE_UNITS = "uW cm-2 nm-1 sr-1"
_PIXEL_FIELDS = (
    ("lon", "longitude", "longitude", "degrees_east"),
    ("lat", "latitude", "latitude", "degrees_north"),
    ("sensor_zenith", "sensor zenith angle", "sensor_zenith_angle", "degree"),
    ("sensor_azimuth", "sensor azimuth angle, clockwise from north", "sensor_azimuth_angle",
     "degree"),
    ("solar_zenith", "solar zenith angle", "solar_zenith_angle", "degree"),
    ("solar_azimuth", "solar azimuth angle, clockwise from north", "solar_azimuth_angle",
     "degree"),
)
_FILL_RADIANCE = -32767.0
_FILL_ANGLE = -9999.0
_FILL_GRID = {"AVIRIS": -999.0, "PRISM": -9999.0}


def _attrs(long_name, standard_name, units):
    attrs = {"long_name": long_name}
    if standard_name is not None:
        attrs["standard_name"] = standard_name
    attrs["units"] = units
    return attrs


class Scene:
    """An open scene; made by vorpa.open.  A context manager that closes it.

    Attributes: instrument ("AVIRIS" or "PRISM"), lines, pixels, bands,
    wavelength and fwhm (nm, float64, one per band), start_time and end_time
    (numpy.datetime64), files (the files the scene is read from).
    """

    def __init__(self, handle):
        self._handle = handle
        self.instrument = handle.instrument
        self.lines = handle.lines
        self.pixels = handle.pixels
        self.bands = handle.bands
        self.wavelength = _read_only(handle.wavelength)
        self.fwhm = _read_only(handle.fwhm)
        # PRISM: the header's start and end.  AVIRIS: the times a read gives
        # the first and the last line that have a time of their own.
        self.start_time = _datetime64(handle.start_unix)
        self.end_time = _datetime64(handle.end_unix)
        self.files = list(handle.files)

    @property
    def closed(self):
        return self._handle.closed

    def close(self):
        """Closes the image and releases the record; reading is then refused."""
        self._handle.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __len__(self):
        return self.lines

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return (f"<vorpa.Scene {self.instrument} {self.lines} lines x {self.pixels} pixels x "
                f"{self.bands} bands, {self.files[0]!r}, {state}>")

    def read(self, line):
        """Reads scan line `line` (from 0) and returns it as a Line.

        Raises VorpaError for a line outside the scene (the library's own
        report, status 1) and for a fault of the files.  See the module's
        note on reading order.
        """
        (unix_time, altitude, lon, lat, senz, sena, solz, sola,
         radiance) = self._handle.read(int(line))
        return Line(_datetime64(unix_time), unix_time, altitude, lon, lat, senz, sena, solz,
                    sola, radiance)

    def __iter__(self):
        """The lines in order, from the first: one line in memory at a time."""
        for line in range(self.lines):
            yield self.read(line)

    def _line_selection(self, lines):
        if lines is None:
            return np.arange(self.lines)
        if isinstance(lines, slice):
            return np.arange(self.lines)[lines]
        wanted = np.unique(np.asarray(lines, dtype=np.int64).reshape(-1))
        if wanted.size and (wanted[0] < 0 or wanted[-1] >= self.lines):
            raise IndexError(f"lines must lie from 0 to {self.lines - 1}")
        return wanted

    def _band_selection(self, bands):
        if bands is None:
            return np.arange(self.bands)
        if isinstance(bands, tuple):
            if len(bands) != 2:
                raise ValueError("a wavelength range is a tuple (low_nm, high_nm)")
            low, high = float(bands[0]), float(bands[1])
            index = np.flatnonzero((self.wavelength >= low) & (self.wavelength <= high))
            if index.size == 0:
                raise ValueError(f"no band lies from {low} to {high} nm")
            return index
        return np.arange(self.bands)[np.asarray(bands, dtype=np.int64).reshape(-1)]

    def to_xarray(self, lines=None, bands=None):
        """The scene as an xarray.Dataset with dimensions line, pixel and band.

        lines: None (all), a slice, or line indices.  bands: None (all), a list
        (or range, or array) of band indices, or a tuple (low_nm, high_nm) of
        wavelengths, both included.  The lines are read in order from the
        scene's first line, whichever are kept.

        Coordinates: line and band (indices in the scene), wavelength and fwhm
        (nm) along band, time along line, lon and lat (deg) per pixel;
        variables: radiance (line, pixel, band), altitude (km) and the four
        angles (deg), with the units and CF names of `vorpa export`.  Fill
        values are NaN.  wavelength and time are indexed, so that
        ds.radiance.sel(wavelength=550, method="nearest") picks a band.
        """
        import xarray as xr

        wanted = self._line_selection(lines)
        band_index = self._band_selection(bands)
        n, npix, nb = wanted.size, self.pixels, band_index.size
        unix_time = np.full(n, np.nan)
        altitude = np.full(n, np.nan)
        fields = {name: np.empty((n, npix), np.float64 if name in ("lon", "lat") else np.float32)
                  for name, *_ in _PIXEL_FIELDS}
        radiance = np.empty((n, npix, nb), np.float32)
        all_bands = nb == self.bands
        k = 0
        for i in range(int(wanted[-1]) + 1 if n else 0):
            line = self.read(i)
            if i != wanted[k]:
                continue
            unix_time[k] = line.unix_time
            altitude[k] = line.altitude
            for name, *_ in _PIXEL_FIELDS:
                fields[name][k] = getattr(line, name)
            radiance[k] = line.radiance if all_bands else line.radiance[:, band_index]
            k += 1

        grid_fill = _FILL_GRID[self.instrument]
        for name in ("lon", "lat"):
            values = fields[name]
            values[(values == grid_fill) | ~np.isfinite(values)] = np.nan
        for name, *_ in _PIXEL_FIELDS[2:]:
            values = fields[name]
            values[values <= _FILL_ANGLE] = np.nan
        radiance[radiance == _FILL_RADIANCE] = np.nan

        micro = np.round(unix_time * 1e6)
        time = np.where(np.isfinite(micro), micro, 0).astype(np.int64) * 1000
        time = time.view("datetime64[ns]")
        time[~np.isfinite(micro)] = np.datetime64("NaT")

        pixel_dims = ("line", "pixel")
        coords = {
            "line": ("line", wanted, {"long_name": "scan line of the scene, from 0"}),
            "band": ("band", band_index, {"long_name": "band of the scene, from 0"}),
            "wavelength": ("band", self.wavelength[band_index],
                           _attrs("band centre wavelength", "radiation_wavelength", "nm")),
            "fwhm": ("band", self.fwhm[band_index],
                     _attrs("full width at half maximum of the band", None, "nm")),
            # No units: xarray encodes datetimes itself when writing.
            "time": ("line", time, {"long_name": "time of the scan line", "standard_name": "time"}),
        }
        data_vars = {
            "radiance": (("line", "pixel", "band"), radiance,
                         _attrs("at-sensor radiance", None, _RADIANCE_UNITS)),
            "altitude": ("line", altitude, _attrs("aircraft altitude", None, "km")),
        }
        for name, long_name, standard_name, units in _PIXEL_FIELDS:
            entry = (pixel_dims, fields[name], _attrs(long_name, standard_name, units))
            if name in ("lon", "lat"):
                coords[name] = entry
            else:
                data_vars[name] = entry
        ds = xr.Dataset(data_vars, coords=coords, attrs={
            "Conventions": "CF-1.8",
            "title": f"{self.instrument} Level-1 scene",
            "instrument": self.instrument,
            "source_files": ", ".join(self.files),
            "scene_lines": self.lines,
        })
        return ds.set_xindex("wavelength").set_xindex("time")


def open(path, image=None, nav=None, gain=None):
    """Opens a scene: a PRISM header, an AVIRIS header or a preprocessed-scene
    descriptor, told apart as the `vorpa` command does (a descriptor by its
    first line, a PRISM header by its name prm..., an AVIRIS header by f...).

    image, nav and gain name an AVIRIS scene's image, navigation track and
    gain file (None: the files beside the header, or the descriptor's); a
    descriptor's names are relative to the working directory.  Returns a Scene;
    raises VorpaError when the scene cannot be opened.
    """
    if _vorpa is None:
        raise ImportError(f"vorpa's compiled extension is not available: {_vorpa_missing}")
    path = os.fspath(path)
    name = os.path.basename(path)
    if name.startswith("prm"):
        if image or nav or gain:
            raise ValueError("image, nav and gain apply to AVIRIS scenes only")
        return Scene(_vorpa.open_prism(path))
    is_descriptor, hdr, img, nv, gn = _vorpa.check_descriptor(path)
    if is_descriptor:
        if not hdr:
            raise VorpaError(-1, f"{path}: the descriptor names no hdrfile")
        return Scene(_vorpa.open_aviris(hdr, os.fspath(image or img), os.fspath(nav or nv),
                                        os.fspath(gain or gn)))
    if name.startswith("f"):
        return Scene(_vorpa.open_aviris(path, os.fspath(image or ""), os.fspath(nav or ""),
                                        os.fspath(gain or "")))
    raise VorpaError(-1, f"{path}: not a scene header (a PRISM header is named prm..., "
                         "an AVIRIS header f...)")
