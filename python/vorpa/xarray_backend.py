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


#: xarray's decoding arguments, as the netCDF4 backend takes them.
DECODERS = ("mask_and_scale", "decode_times", "concat_characters", "decode_coords",
            "use_cftime", "decode_timedelta")


def open_dataset(path: PathType, *, image: Optional[PathType] = None,
                 nav: Optional[PathType] = None, gain: Optional[PathType] = None,
                 positive: bool = False, positions: str = "centres",
                 require_gains: bool = False,
                 drop_variables: Optional[Iterable[str]] = None,
                 mask_and_scale: bool = True, decode_times: bool = True,
                 concat_characters: bool = True, decode_coords: Any = True,
                 use_cftime: Optional[bool] = None, decode_timedelta: Optional[bool] = None,
                 decode_cf: bool = True) -> xr.Dataset:
    """The lazy Dataset of a scene, without xarray's open_dataset machinery
    (no chunks, no cache); closing it closes the scene.  The decoding
    arguments do what they do for a NetCDF file read with the netCDF4
    backend: mask_and_scale=False keeps the fills as their values (their
    _FillValue an attribute), decode_times=False the times as seconds with
    their units, decode_coords=False every variable but the dimensions'
    own as a data variable, use_cftime=True cftime dates, decode_cf=False
    all of these.  require_gains=True: gains that would be assumed are an
    error (see vorpa.open)."""
    scene = Scene(path, image, nav, gain, positive, positions, require_gains)
    try:
        ds = scene_dataset(scene, mask_and_scale=mask_and_scale, decode_times=decode_times,
                           concat_characters=concat_characters, decode_coords=decode_coords,
                           use_cftime=use_cftime, decode_timedelta=decode_timedelta,
                           drop_variables=drop_variables, decode_cf=decode_cf)
    except BaseException:
        scene.close()
        raise
    ds.set_close(scene.close)
    return ds


class VorpaBackendEntrypoint(BackendEntrypoint):
    """AVIRIS and PRISM Level-1 scenes through libvorpa."""

    description = "AVIRIS and PRISM Level-1 scenes (ENVI headers, descriptors) through libvorpa"
    open_dataset_parameters = ("filename_or_obj", "drop_variables") + DECODERS + (
        "image", "nav", "gain", "positive", "positions", "require_gains")

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: Any = None,
                     mask_and_scale: Any = True, decode_times: Any = True,
                     concat_characters: Any = True, decode_coords: Any = True,
                     use_cftime: Any = None, decode_timedelta: Any = None,
                     image: Optional[PathType] = None, nav: Optional[PathType] = None,
                     gain: Optional[PathType] = None, positive: bool = False,
                     positions: str = "centres", require_gains: bool = False) -> xr.Dataset:
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError("the vorpa engine opens a path (str, bytes or os.PathLike), not "
                            f"{type(filename_or_obj).__name__}")
        return open_dataset(filename_or_obj, image=image, nav=nav, gain=gain, positive=positive,
                            positions=positions, require_gains=require_gains,
                            drop_variables=drop_variables,
                            mask_and_scale=mask_and_scale,
                            decode_times=decode_times, concat_characters=concat_characters,
                            decode_coords=decode_coords, use_cftime=use_cftime,
                            decode_timedelta=decode_timedelta)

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
