"""The xarray backend: xr.open_dataset(path, engine="vorpa").

Registered under the entry point group "xarray.backends" (the package's
metadata, installed or in the build tree).  Opening reads the headers only;
every variable is lazy and reads the lines it is asked for through the scene
handle, on the calling thread with the GIL released (so Dask's threads read
chunks side by side) or, for a large request, over the package's threads.
"""
from __future__ import annotations

import os
from typing import Any, Iterable, Optional

import xarray as xr
from xarray.backends import BackendEntrypoint

from ._dataset import scene_dataset
from ._scene import PathType, Scene, _fspath

__all__ = ["VorpaBackendEntrypoint", "open_dataset"]


def open_dataset(path: PathType, *, image: Optional[PathType] = None,
                 nav: Optional[PathType] = None, gain: Optional[PathType] = None,
                 positive: bool = False, positions: str = "centres",
                 drop_variables: Optional[Iterable[str]] = None) -> xr.Dataset:
    """The lazy Dataset of a scene, without xarray's open_dataset machinery
    (no chunks, no cache); closing it closes the scene."""
    scene = Scene(path, image, nav, gain, positive, positions)
    try:
        ds = scene_dataset(scene)
        if drop_variables:
            ds = ds.drop_vars(list(drop_variables), errors="ignore")
    except BaseException:
        scene.close()
        raise
    ds.set_close(scene.close)
    return ds


class VorpaBackendEntrypoint(BackendEntrypoint):
    """AVIRIS and PRISM Level-1 scenes through libvorpa."""

    description = "AVIRIS and PRISM Level-1 scenes (ENVI headers, descriptors) through libvorpa"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "image", "nav", "gain",
                               "positive", "positions")

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: Any = None,
                     image: Optional[PathType] = None, nav: Optional[PathType] = None,
                     gain: Optional[PathType] = None, positive: bool = False,
                     positions: str = "centres") -> xr.Dataset:
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError("the vorpa engine opens a path (str, bytes or os.PathLike), not "
                            f"{type(filename_or_obj).__name__}")
        return open_dataset(filename_or_obj, image=image, nav=nav, gain=gain, positive=positive,
                            positions=positions, drop_variables=drop_variables)

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        """A PRISM or AVIRIS header by its name, or a preprocessed-scene
        descriptor by its first line."""
        try:
            path = _fspath(filename_or_obj, "path")
        except TypeError:
            return False
        name = os.path.basename(path)
        if name.endswith(".hdr") and (name.startswith("prm") or name.startswith("f")):
            return True
        try:
            with open(path, "rb") as f:
                return f.read(18) == b"AVIRIS_PREPROC_HDR"
        except OSError:
            return False
