"""vorpa's exceptions: the library's errors as OSError subclasses that keep
their message and status through pickle, so that they cross process
boundaries (multiprocessing, concurrent.futures, Dask) intact."""
from __future__ import annotations

import errno as _errno
import os
from typing import Optional

__all__ = [
    "VorpaError",
    "VorpaFileNotFoundError",
    "VorpaPermissionError",
    "VorpaIsADirectoryError",
    "STATUS_NAMES",
    "VorpaWarning",
]

#: The library's vorpa_status values by name.
STATUS_NAMES = {
    0: "ok",
    1: "not_found",
    2: "io",
    3: "format",
    4: "unsupported",
    5: "argument",
    6: "no_memory",
}


class VorpaError(OSError):
    """A scene the library cannot open or read.

    ``message`` is the library's sentence, naming the file and what is wrong
    with it (``prm20160118t163646_rdn_ort.hdr: "samples" is missing``);
    ``str(error)`` is the same sentence.  ``status`` is the library's status
    number and ``status_name`` its name ("not_found", "io", "format",
    "unsupported", "argument", "no_memory"); ``errno`` is the system's error
    number behind it, or None.

    A missing file raises VorpaFileNotFoundError, which is both a VorpaError
    and a FileNotFoundError (likewise VorpaPermissionError and
    VorpaIsADirectoryError).
    """

    def __init__(self, message: str, status: int = 3, errno: Optional[int] = None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.errno = errno or None
        self.strerror = message

    @property
    def status_name(self) -> str:
        return STATUS_NAMES.get(self.status, "unknown")

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.message!r}, status={self.status}, errno={self.errno})"

    def __reduce__(self):
        return (type(self), (self.message, self.status, self.errno))


class VorpaFileNotFoundError(VorpaError, FileNotFoundError):
    """A file of the scene does not exist."""


class VorpaPermissionError(VorpaError, PermissionError):
    """A file of the scene may not be read."""


class VorpaIsADirectoryError(VorpaError, IsADirectoryError):
    """A file of the scene is a folder."""


_BY_ERRNO = {
    _errno.ENOENT: VorpaFileNotFoundError,
    _errno.EACCES: VorpaPermissionError,
    _errno.EPERM: VorpaPermissionError,
    _errno.EISDIR: VorpaIsADirectoryError,
}


def make_error(status: int, sys_errno: int, message: bytes) -> VorpaError:
    """The exception of a failed library call (the extension raises it); the
    message comes as bytes, decoded as file names are."""
    message = os.fsdecode(message)
    if status == 1 and not sys_errno:
        sys_errno = _errno.ENOENT
    cls = _BY_ERRNO.get(sys_errno, VorpaError)
    return cls(message, status, sys_errno)


class VorpaWarning(Warning):
    """What a scene assumed or replaced when it was opened (gains assumed
    where the ".gain" file is missing, invalid angles replaced, a time taken
    from another line): "<file>: <sentence>".  Each is issued once, when the
    scene opens, and is kept in Scene.warnings."""
