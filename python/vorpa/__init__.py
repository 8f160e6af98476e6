"""AVIRIS and PRISM Level-1 scenes from Python, through libvorpa.

    import vorpa
    import xarray as xr

    ds = xr.open_dataset("prm20160118t163646_rdn_ort.hdr", engine="vorpa",
                         chunks={"number_of_lines": 256})   # lazy, Dask
    with vorpa.open("prm20160118t163646_rdn_ort.hdr") as scene:
        line = scene[20]                # a Line: time, geolocation, angles, radiance
        ds = scene.to_xarray(lines=slice(10, 20), bands=(400.0, 700.0))

Lines may be read in any order and from any number of threads at once: each
line's values are those of an in-order read of the scene, and every read
releases the GIL.  Every fault of a scene raises VorpaError, an OSError whose
message is the library's sentence naming the file and what is wrong; it
survives pickling, so it crosses multiprocessing and Dask intact.

Logging: the package is quiet.  What a scene assumed at open (gains where
the ".gain" file is missing, replaced angles or times) is issued once per
scene as a VorpaWarning (warnings.warn) and at WARNING on the logger
"vorpa", and kept in Scene.warnings.  Once per scene, a read that met
replaced values (angles, times, positions) says so at INFO on that logger.
"""
from __future__ import annotations

from importlib import metadata as _metadata
from typing import TYPE_CHECKING, Any

from ._errors import (STATUS_NAMES, VorpaError, VorpaFileNotFoundError, VorpaIsADirectoryError,
                      VorpaPermissionError, VorpaWarning)
from ._scene import (FIELDS, FILL, QUALITY_FLAGS, Line, PathType, Scene, _vorpa, open,
                     set_threads, threads)
from ._products import export, lookup_table, ortho

if TYPE_CHECKING:  # pragma: no cover
    import xarray

__all__ = [
    "VorpaError",
    "VorpaFileNotFoundError",
    "VorpaPermissionError",
    "VorpaIsADirectoryError",
    "STATUS_NAMES",
    "VorpaWarning",
    "Line",
    "Scene",
    "open",
    "open_dataset",
    "export",
    "ortho",
    "lookup_table",
    "set_threads",
    "threads",
    "FIELDS",
    "FILL",
    "QUALITY_FLAGS",
    "__version__",
    "library_version",
    "radiance_lines_read",
    "radiance_values_read",
]


def _version() -> str:
    if _vorpa is not None:
        return _vorpa.version()
    try:
        return _metadata.version("vorpa")
    except _metadata.PackageNotFoundError:  # pragma: no cover - a bare source tree
        return "0+unknown"


#: The package's version: the library's (vorpa_version()), and the one
#: importlib.metadata.version("vorpa") gives.
__version__: str = _version()


def library_version() -> str:
    """The version of the libvorpa the package runs on (vorpa_version())."""
    if _vorpa is None:
        raise ImportError("vorpa's compiled extension is not available")
    return _vorpa.version()


def radiance_lines_read() -> int:
    """Lines whose radiance this process has read through the package, over all scenes."""
    if _vorpa is None:
        raise ImportError("vorpa's compiled extension is not available")
    return int(_vorpa.radiance_lines_read())


def radiance_values_read() -> int:
    """Radiance values (line x band x pixel) this process has read into the
    datasets' band-major arrays, over all scenes: a selection of bands or
    pixels counts only what it reads."""
    if _vorpa is None:
        raise ImportError("vorpa's compiled extension is not available")
    return int(_vorpa.radiance_values_read())


def open_dataset(path: "PathType", **kwargs: Any) -> "xarray.Dataset":
    """xr.open_dataset(path, engine="vorpa", **kwargs)."""
    import xarray as xr

    return xr.open_dataset(path, engine="vorpa", **kwargs)
