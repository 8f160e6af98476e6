"""Export many scenes at once, one scene per Dask worker process.

    python3 -m vorpa.batch SCENE... --to DIR [--format netcdf|envi] [--layout cf|emit]
                           [--elevation M] [--dem FILE] [--deflate N] [--threads N]
                           [--lines A:B] [--timeout SECONDS] [--scheduler ADDRESS]
                           [--workers N] [--vorpa PATH] [--force] [--strict] [--quiet]

or, from Python, ``vorpa.batch.export_many(paths, to, client=None, ...)``.

Each scene is one task.  The task runs the ``vorpa export`` command in a
subprocess of the worker, so that

- the files are byte for byte what ``vorpa export`` writes (the same writers,
  the same temporary name renamed when complete);
- a scene whose files are bad fails its own task only: the library ends the
  process it runs in, and that process is the command, not the worker;
- the library's process-wide state (it is single-threaded and keeps one PRISM
  scene open at a time) never crosses from one scene to the next.

The command is started with the parent-death signal set to SIGTERM, so when a
worker dies (and its nanny starts a new one) the export it was running ends
too, its temporary file is removed by the command's own signal handler, and
the scheduler runs the scene again on a live worker.

Output names depend on the scene alone: ``.../NAME.EXT`` (``.hdr`` header or
``.txt`` descriptor) is written to ``DIR/NAME.nc`` (with ``--layout emit``
also ``DIR/NAME_obs.nc``), or for ``--format envi`` to the set
``DIR/NAME_rdn``, ``DIR/NAME_loc``, ``DIR/NAME_obs``, ``DIR/NAME_quality``
(each with its ``.hdr``).  A run naming two scenes of one NAME (from
different folders) is refused before anything starts, naming them: their
outputs would need names that depend on what else the run holds.

Several batches may write into one folder at once: each export takes a
claim on its output (a lock on ``DIR/.NAME.nc.batch-claim``, gone when it
is done), so one of them exports a scene while the other waits and then
finds it made (skipped, or exported again with ``force``).

Beside each finished export, ``DIR/NAME.nc.batch.json`` (``DIR/NAME.batch.json``
for an ENVI set) records what made it: the scene, the size and modification
time of each file the scene was read from, the export options that shape
the files and the version of the ``vorpa`` command, and the size and
modification time of each file written.  A rerun skips a scene only when
its record matches all of that; otherwise it exports the scene again and
says why (an option or a source file changed, a file of the set is missing,
the output was changed since, no record).  ``force`` exports everything again.

Every check that can be made before the cluster starts is made first: the
options, the command (it must run, and say its version and accept the
options given), the output folder (it must be writable) and the scenes
(each must exist; missing ones are listed together and the rest go on,
unless ``strict``).

Ctrl-C, at any moment, ends the run cleanly: the exports still running are
ended (their temporary files go with them), each is named on standard
error, and the table shows what became of every scene.  The workers of the
local cluster ignore SIGINT from the start (they are started through a
small shell wrapper that sets it ignored), so that the terminal's Ctrl-C
reaches only this process, which then stops them in order.

Scene paths are used as they stand, and the command runs in the caller's
working directory (when the worker has that folder), because a preprocessed
scene descriptor names its files relative to the working directory.

The ``vorpa`` command is looked for, on the worker, in this order: the
``VORPA_COMMAND`` environment variable; the command installed beside this
package (``PREFIX/bin/vorpa`` for a package under ``PREFIX/lib/...``) or
built beside it in a CMake build tree (``build/tools/vorpa/vorpa`` for
``build/python/vorpa``); ``vorpa`` on ``PATH``.

Nothing here imports the compiled extension of the package, so this module
works wherever Python, Dask and the ``vorpa`` command are.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import errno
import glob
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

__all__ = ["ExportOptions", "SceneResult", "BatchError", "export_many", "locate_command",
           "command_version", "read_scene_list", "plan_outputs", "main"]

FORMATS = ("netcdf", "envi")
LAYOUTS = ("cf", "emit")

# The files of one ENVI export, after its PREFIX.
ENVI_SUFFIXES = ("_rdn", "_rdn.hdr", "_loc", "_loc.hdr", "_obs", "_obs.hdr", "_quality",
                 "_quality.hdr", "_glt", "_glt.hdr")

# Scene file endings dropped from the output name.
SCENE_ENDINGS = (".hdr", ".txt")

# The record of how an export was made, beside its files.
RECORD_SUFFIX = ".batch.json"
RECORD_KIND = "vorpa.batch export record"

# Seconds an export has to end on SIGTERM (removing its temporary files)
# before it is killed.
END_GRACE = 5.0

# Seconds an interrupted run waits for the workers to end their exports.
STOP_WAIT = 15.0

_SUMMARY = re.compile(r"wrote lines (\d+):(\d+) of (\d+)")
_LINES = re.compile(r"^(\d*)(:?)(\d*)$")
_INT_MAX = 2**31 - 1


class BatchError(ValueError):
    """A problem found before any scene is exported: a bad option, a command
    that cannot run, an output folder that cannot be written, missing scenes
    (with ``strict``)."""


@dataclasses.dataclass
class SceneResult:
    """What became of one scene.

    ``status`` is "done", "skipped" (its output was made by an export of
    the same scene with the same options and command, and nothing changed
    since), "failed", "missing" (the scene's file does not exist), "timed
    out", "interrupted" (running when the run was interrupted; ended,
    nothing of it left) or "not started" (the run was interrupted first).
    ``target`` is the output given to ``vorpa export`` (OUT.nc, or the ENVI
    PREFIX); ``outputs`` are the files written (or found, when skipped);
    ``lines`` the number of lines written; ``bytes`` the size of the
    outputs; ``seconds`` the wall time of the export.  A failure carries the
    command's exit status (255 for the library's -1) and ``message``, the
    library's one-line report ("-E- ...") when it gave one, else the
    command's own last line; ``detail`` holds the command's explanation when
    it printed one beside the report.  ``reason`` says why an existing
    output was exported again; ``note`` tells how the output was named when
    scenes shared a name.
    """

    scene: str
    status: str
    target: str = ""
    outputs: List[str] = dataclasses.field(default_factory=list)
    lines: Optional[int] = None
    bytes: int = 0
    seconds: float = 0.0
    exit_status: Optional[int] = None
    message: str = ""
    detail: str = ""
    reason: str = ""
    note: str = ""


# ---------------------------------------------------------------------------
# Export options
# ---------------------------------------------------------------------------


def _line_range(text: str) -> Tuple[int, Optional[int]]:
    """(first, end) of ``--lines`` text as ``vorpa export`` reads it: N, A:B,
    A: or :B, lines from 0, end excluded (None: to the last line)."""
    match = _LINES.match(text)
    if not match or (not match.group(2) and not match.group(1)):
        raise ValueError(f"lines needs A:B with 0 <= A < B (or N, A:, :B), not {text!r}")
    first_text, colon, end_text = match.groups()
    if not colon:
        first = int(first_text)
        if first > _INT_MAX - 1:
            raise ValueError(f"lines {text!r} is past the largest line number")
        return first, first + 1
    first = int(first_text) if first_text else 0
    end = int(end_text) if end_text else None
    if first > _INT_MAX or (end is not None and end > _INT_MAX):
        raise ValueError(f"lines {text!r} is past the largest line number")
    if end is not None and end <= first:
        raise ValueError(f"lines needs A:B with 0 <= A < B, not {text!r}")
    return first, end


@dataclasses.dataclass
class ExportOptions:
    """The options of ``vorpa export`` every scene of a run is exported with.

    ``format`` "netcdf" or "envi"; ``layout`` "cf" or "emit" (NetCDF only;
    None: the command's default, cf); ``elevation`` the ground height in
    metres or ``dem`` a terrain model (either, with format "envi" or layout
    "emit"); ``deflate`` 0 to 9;
    ``threads`` the threads compressing one NetCDF export (None: the
    command's default, every core); ``lines`` "A:B".  None leaves an option
    to the command.  Everything but ``threads`` shapes the files, and is
    part of each export's record.
    """

    format: str = "netcdf"
    layout: Optional[str] = None
    elevation: Optional[float] = None
    dem: Optional[str] = None
    deflate: Optional[int] = None
    threads: Optional[int] = 1
    lines: Optional[str] = None

    def checked(self, cwd: str) -> "ExportOptions":
        """The options with every value checked (ValueError says which is
        wrong) and ``dem`` made absolute."""
        if self.format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {self.format!r}")
        if self.layout is not None:
            if self.layout not in LAYOUTS:
                raise ValueError(
                    f"layout must be one of {', '.join(LAYOUTS)}, not {self.layout!r}")
            if self.format != "netcdf":
                raise ValueError("layout applies to format netcdf only")
        if self.elevation is not None and self.dem is not None:
            raise ValueError("give either elevation or dem, not both")
        if (self.elevation is not None or self.dem is not None) and \
                self.format != "envi" and self.layout != "emit":
            # The CF layout holds no ground.
            raise ValueError("elevation and dem apply to format envi and layout emit")
        elevation = self.elevation
        if elevation is not None:
            try:
                elevation = float(elevation)
            except (TypeError, ValueError):
                raise ValueError(f"elevation needs a height in metres, not {self.elevation!r}")
            if not math.isfinite(elevation):
                raise ValueError(f"elevation needs a finite height in metres, not {elevation}")
            if not -500 <= elevation <= 9000:
                # As vorpa export takes it: the heights a ground may have.
                raise ValueError(f"elevation needs a height from -500 to 9000 m, not {elevation}")
        deflate = _whole("deflate", self.deflate, 0, 9)
        threads = _whole("threads", self.threads, 1, 1024)
        if self.lines is not None:
            _line_range(str(self.lines))
        dem = self.dem
        if dem is not None:
            dem = os.path.normpath(os.path.join(cwd, os.fspath(dem)))
            if not os.path.isfile(dem):
                raise ValueError(f"dem {self.dem}: no such file")
            if not os.access(dem, os.R_OK):
                raise ValueError(f"dem {self.dem}: not readable")
        return dataclasses.replace(self, elevation=elevation, deflate=deflate, threads=threads,
                                   lines=None if self.lines is None else str(self.lines),
                                   dem=dem)

    def arguments(self) -> List[str]:
        """The options on the command line of ``vorpa export``."""
        argv = []
        if self.format != "netcdf":
            argv += ["--format", self.format]
        if self.layout is not None:
            argv += ["--layout", self.layout]
        if self.elevation is not None:
            argv += ["--elevation", repr(float(self.elevation))]
        if self.dem is not None:
            argv += ["--dem", self.dem]
        if self.deflate is not None:
            argv += ["--deflate", str(self.deflate)]
        if self.threads is not None and self.format == "netcdf":
            argv += ["--threads", str(self.threads)]
        if self.lines is not None:
            argv += ["--lines", self.lines]
        return argv

    def shaping(self) -> dict:
        """What of the options shapes the files, in the form kept in records:
        the line range as (first, end), the defaults spelled out where the
        command has a fixed one (so that naming a default is no change)."""
        first, end = _line_range(self.lines) if self.lines is not None else (0, None)
        return {
            "format": self.format,
            "layout": (self.layout or "cf") if self.format == "netcdf" else None,
            # None: the command's own ground (0, or on an AVIRIS observation
            # file the one its path lengths give), not the same as 0.
            "elevation": float(self.elevation) if self.elevation is not None else None,
            "dem": self.dem,
            "deflate": self.deflate if self.deflate is not None else 1,
            "lines": [first, end],
        }


def _whole(name, value, low, high):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        try:
            number = int(str(value), 10)
        except ValueError:
            raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    else:
        number = value
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {number}")
    return number


def output_files(target: str, options: Union[ExportOptions, str]) -> List[str]:
    """The files an export to ``target`` writes (an OUT.nc, or a PREFIX)."""
    if isinstance(options, str):
        options = ExportOptions(format=options)
    if options.format == "envi":
        return [target + suffix for suffix in ENVI_SUFFIXES]
    if options.layout == "emit":
        base = target[:-3] if target.endswith(".nc") and len(target) > 3 else target
        return [target, base + "_obs.nc"]
    return [target]


# ---------------------------------------------------------------------------
# Locating the command
# ---------------------------------------------------------------------------


def _executable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def locate_command() -> str:
    """Returns the path of the ``vorpa`` command this process would run."""
    named = os.environ.get("VORPA_COMMAND")
    if named:
        if _executable(named):
            return named
        raise FileNotFoundError(f"VORPA_COMMAND={named} is not an executable file")
    package = os.path.dirname(os.path.abspath(__file__))
    candidates = [
        # CMake build tree: build/python/vorpa beside build/tools/vorpa/vorpa.
        os.path.join(package, os.pardir, os.pardir, "tools", "vorpa", "vorpa"),
        # Source tree with a build folder at its root: python/vorpa.
        os.path.join(package, os.pardir, os.pardir, "build", "tools", "vorpa", "vorpa"),
    ]
    # Installed: PREFIX/lib/pythonX.Y/site-packages/vorpa and PREFIX/bin/vorpa.
    folder = package
    for _ in range(4):
        folder = os.path.dirname(folder)
        candidates.append(os.path.join(folder, "bin", "vorpa"))
    for candidate in candidates:
        if _executable(candidate):
            return os.path.normpath(candidate)
    found = shutil.which("vorpa")
    if found:
        return found
    raise FileNotFoundError(
        "the vorpa command was not found: set VORPA_COMMAND, install it beside "
        "the vorpa package, or put it on PATH")


def command_version(command: Optional[str] = None, options: Optional[ExportOptions] = None):
    """(path, version) of the ``vorpa`` command, after checking that it runs,
    says its version and accepts every option of ``options`` (its
    ``export --help`` names them).  Raises BatchError saying what is wrong.
    """
    try:
        program = command or locate_command()
    except FileNotFoundError as error:
        raise BatchError(str(error))
    if not _executable(program):
        raise BatchError(f"the vorpa command {program} is not an executable file")

    def run(*args):
        try:
            done = subprocess.run([program, *args], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=30, check=False)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise BatchError(f"cannot run the vorpa command {program}: {error}")
        return done.returncode, done.stdout.decode("utf-8", "replace")

    status, text = run("--version")
    match = re.match(r"vorpa (\S+)\s*$", text)
    if status != 0 or not match:
        raise BatchError(f"{program} does not say its version (vorpa --version); "
                         f"it is not the vorpa command or an older one")
    version = match.group(1)
    if options is not None:
        wanted = [arg for arg in options.arguments() if arg.startswith("--")]
        if wanted:
            status, text = run("export", "--help")
            unknown = [arg for arg in wanted if not re.search(re.escape(arg) + r"\b", text)]
            if status != 0 or unknown:
                raise BatchError(f"{program} (vorpa {version}) does not know "
                                 f"{', '.join(unknown) or 'export'}")
    return program, version


# ---------------------------------------------------------------------------
# Records of finished exports
# ---------------------------------------------------------------------------


def record_path(target: str) -> str:
    """The record beside the export to ``target``."""
    return target + RECORD_SUFFIX


def _stat_entry(path: str) -> Optional[dict]:
    try:
        st = os.stat(path)
    except OSError:
        return None
    return {"path": path, "size": st.st_size, "mtime_ns": st.st_mtime_ns}


def _read_record(target: str) -> Optional[dict]:
    try:
        with open(record_path(target), encoding="utf-8") as stream:
            record = json.load(stream)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) and record.get("kind") == RECORD_KIND else None


def _write_record(target: str, record: dict):
    path = record_path(target)
    folder, name = os.path.split(path)
    kind = not_regular(path)
    if kind:
        raise OSError(errno.EEXIST, f"{path} is {kind}, not a regular file: not replaced")
    handle, temporary = tempfile.mkstemp(prefix=temporary_prefix(name), dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            json.dump(record, stream, indent=1, sort_keys=True)
            stream.write("\n")
        # mkstemp makes the file private; a record is as readable as the
        # export it describes.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def _option_changes(old: dict, new: dict) -> List[str]:
    changes = []
    for key in sorted(set(old) | set(new)):
        if old.get(key) != new.get(key):
            def shown(value):
                if key == "lines" and isinstance(value, list) and len(value) == 2:
                    return f"{value[0]}:{'' if value[1] is None else value[1]}"
                return "none" if value is None else str(value)
            changes.append(f"{key} {shown(old.get(key))} -> {shown(new.get(key))}")
    return changes


def check_record(scene_path: str, target: str, files: Sequence[str], shaping: dict,
                 version: str) -> Tuple[bool, str]:
    """(True, "") when the export to ``target`` is complete and its record
    matches the scene, the options and the command; else (False, why), and
    why is "" when nothing of the export exists yet."""
    present = [path for path in files if os.path.lexists(path)]
    if not present:
        return False, ""
    names = lambda paths: ", ".join(os.path.basename(p) for p in paths)  # noqa: E731
    if len(present) < len(files):
        missing = [path for path in files if path not in present]
        return False, f"incomplete: {names(missing)} missing"
    record = _read_record(target)
    if record is None:
        return False, f"no record of how {names(files[:1])} was made"
    if record.get("scene") != scene_path:
        return False, f"{names(files[:1])} was made from {record.get('scene')}"
    changes = _option_changes(record.get("options") or {}, shaping)
    if changes:
        return False, "options changed: " + ", ".join(changes)
    if record.get("version") != version:
        return False, f"made by vorpa {record.get('version')}, this is vorpa {version}"
    for source in record.get("sources") or []:
        now = _stat_entry(source.get("path", ""))
        if now is None:
            return False, f"source {source.get('path')} is gone"
        if (now["size"], now["mtime_ns"]) != (source.get("size"), source.get("mtime_ns")):
            return False, f"source {source['path']} changed since the export"
    written = {entry.get("path"): entry for entry in record.get("outputs") or []}
    for path in files:
        now, then = _stat_entry(path), written.get(os.path.basename(path))
        if now is None or then is None or \
                (now["size"], now["mtime_ns"]) != (then.get("size"), then.get("mtime_ns")):
            return False, f"{os.path.basename(path)} changed since the export"
    return True, ""


# ---------------------------------------------------------------------------
# The task: one scene, run on a worker
# ---------------------------------------------------------------------------

# The exports running in this process, by run: {run: {pid: Popen}}.
_RUNNING: Dict[str, Dict[int, subprocess.Popen]] = {}
_RUNNING_LOCK = threading.Lock()


def _c_call(name):
    """A C library function through ctypes, or None."""
    try:
        import ctypes

        return getattr(ctypes.CDLL(None, use_errno=True), name)
    except (OSError, AttributeError):
        return None


def _die_with_parent():
    """Returns a preexec function that ends the child when its parent dies."""
    if not sys.platform.startswith("linux"):
        return None
    prctl = _c_call("prctl")
    if prctl is None:
        return None
    parent = os.getpid()
    pr_set_pdeathsig = 1

    def preexec():
        # Runs in the child between fork and exec: only the one system call
        # resolved above, nothing that could take a lock.
        prctl(pr_set_pdeathsig, signal.SIGTERM)
        if os.getppid() != parent:  # the parent died before the call
            os._exit(1)

    return preexec


def _report_lines(stderr: str):
    """Splits the command's standard error into (library report, own line)."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    report = next((line for line in reversed(lines) if line.startswith("-E- ")), "")
    own = next((line for line in reversed(lines) if line.startswith("vorpa ")), "")
    return report, own, (lines[-1] if lines else "")


def _scene_sources(program: str, scene: str, cwd: Optional[str],
                   timeout: Optional[float] = None) -> List[str]:
    """The files the scene is read from, as ``vorpa info`` lists them (the
    scene's own path first), made absolute."""
    paths = [scene]
    try:
        # Each name ended by a NUL byte: a name may hold a newline.
        info = subprocess.run([program, "info", "--files0", "--", scene], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=cwd, timeout=timeout or 120,
                              check=False,
                              preexec_fn=_die_with_parent())
        if info.returncode == 0:
            paths += [os.fsdecode(name) for name in info.stdout.split(b"\0")[:-1]]
    except (OSError, subprocess.TimeoutExpired):
        pass  # the export says what is wrong with the scene
    absolute = []
    for path in paths:
        path = os.path.normpath(os.path.join(cwd or os.getcwd(), path))
        if path not in absolute:
            absolute.append(path)
    return absolute


# Temporary names, as the ``vorpa`` command makes them: ".NAME.vorpa-H-P-S-"
# and a few letters (and what a library adds behind), H the FNV-1a hash of
# the host's name in 8 hexadecimal digits, P the writer's process id and S
# its start time in clock ticks after boot (/proc).  Whoever writes into a
# folder removes those of the host's writers that are gone.
_TEMP_TAG = re.compile(r"\.vorpa-([0-9a-f]{8})-(\d+)-(\d+)-.{6}")


def _host_hash() -> str:
    import socket

    value = 2166136261
    for byte in socket.gethostname().encode("utf-8", "surrogateescape"):
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{value:08x}"


def _start_time(pid: int) -> int:
    """Start time of the process ``pid`` in clock ticks after boot; 0 when
    it cannot be read, -1 when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stream:
            text = stream.read()
    except FileNotFoundError:
        return -1
    except OSError:
        return 0
    fields = text[text.rfind(b")") + 2:].split()
    try:
        return int(fields[19]) if len(fields) > 19 else 0
    except ValueError:
        return 0


def temporary_prefix(name: str) -> str:
    """The start of a temporary name of this process for the file ``name``."""
    return f".{name}.vorpa-{_host_hash()}-{os.getpid()}-{_start_time(os.getpid())}-"


def left_by_dead_writer(name: str, host: Optional[str] = None) -> bool:
    """Whether ``name`` is a temporary name of a writer of this host that
    is gone (no such process, or one that started at another time)."""
    if not name.startswith("."):
        return False
    host = host or _host_hash()
    for match in _TEMP_TAG.finditer(name):
        if match.group(1) != host:
            continue
        pid, start = int(match.group(2)), int(match.group(3))
        if pid <= 0:
            continue
        now = _start_time(pid)
        return now == -1 or (now > 0 and start > 0 and now != start)
    return False


CLAIM_SUFFIX = ".batch-claim"


def _claim_path(target: str) -> str:
    folder, name = os.path.split(target)
    return os.path.join(folder, "." + name + CLAIM_SUFFIX)


def _claim(target: str) -> int:
    """Takes the claim on the export to ``target``, waiting while another
    process (another batch into the folder) holds it; returns the claim's
    descriptor.  The claim is a lock on ``.NAME.batch-claim`` beside the
    export, removed by its holder when done: whoever gets the lock on a file
    that is no longer the one at that name tries again.  The lock of a
    holder that dies goes with it."""
    import fcntl

    path = _claim_path(target)
    while True:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            while True:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    time.sleep(0.05)
            held = os.fstat(fd)
            try:
                named = os.stat(path)
            except FileNotFoundError:
                named = None
        except BaseException:
            os.close(fd)
            raise
        if named is not None and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
            return fd
        os.close(fd)


def _release(fd: int, target: str):
    """Gives up the claim ``_claim`` took: the file goes while still locked."""
    with contextlib.suppress(OSError):
        os.unlink(_claim_path(target))
    os.close(fd)


def _remove_temporaries(files: Sequence[str]):
    """Removes what an export ended by SIGKILL leaves beside each of its
    files: the temporary files of writers that are gone (a live writer's,
    another batch's export of the same scene, stays)."""
    if _start_time(os.getpid()) <= 0:
        return  # without /proc nothing can be told of other processes
    host = _host_hash()
    for path in files:
        folder, name = os.path.split(path)
        for leftover in glob.glob(os.path.join(glob.escape(folder or "."),
                                               "." + glob.escape(name) + ".vorpa-*")):
            if left_by_dead_writer(os.path.basename(leftover), host):
                with contextlib.suppress(OSError):
                    os.unlink(leftover)


def not_regular(path: str) -> str:
    """What ``path`` is when it exists and is not a regular file ("a FIFO",
    followed through links); "" otherwise."""
    import stat

    try:
        mode = os.stat(path).st_mode
    except OSError:
        return ""
    if stat.S_ISREG(mode):
        return ""
    for test, kind in ((stat.S_ISDIR, "a folder"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a plain file"


def _end(process: subprocess.Popen):
    """Ends an export: SIGTERM (its handler removes its temporary files),
    SIGKILL when it has not ended after END_GRACE seconds."""
    with contextlib.suppress(OSError):
        process.terminate()
    try:
        process.wait(END_GRACE)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(OSError):
            process.kill()
        process.wait()


def end_exports(run: str) -> int:
    """Ends every export of the run ``run`` running in this process (a
    worker); returns how many there were."""
    with _RUNNING_LOCK:
        processes = list(_RUNNING.get(run, {}).values())
    for process in processes:
        with contextlib.suppress(OSError):
            process.terminate()
    return len(processes)


def _announce(run: Optional[str], index: int):
    """Tells the client (through the scheduler's event log) that the task
    ``index`` of ``run`` has started its export."""
    if run is None:
        return
    try:
        from distributed import get_worker

        get_worker().log_event(f"vorpa-batch-{run}", {"started": index})
    except Exception:  # not on a worker: nobody to tell
        pass


def export_scene(scene: str, target: str, options: Union[ExportOptions, dict, None] = None,
                 force: bool = False, command: Optional[str] = None,
                 cwd: Optional[str] = None, version: Optional[str] = None,
                 timeout: Optional[float] = None, run: Optional[str] = None,
                 index: int = 0, reason: str = "") -> dict:
    """Exports one scene with ``vorpa export``; returns a SceneResult as a dict.

    Never raises for a bad scene: the failure is in the record.  ``options``
    is an ExportOptions (or its fields as a dict); ``version`` the version of
    the command that was checked (the record of a finished export carries
    it); ``timeout`` the seconds the export may take before it is ended.
    """
    if options is None:
        options = ExportOptions()
    elif isinstance(options, dict):
        options = ExportOptions(**options)
    result = SceneResult(scene=scene, status="failed", target=target, reason=reason)
    files = output_files(target, options)
    workdir = cwd if cwd and os.path.isdir(cwd) else None
    scene_path = os.path.normpath(os.path.join(workdir or os.getcwd(), scene))
    shaping = options.shaping()
    try:
        program = command or locate_command()
    except FileNotFoundError as error:
        result.message = str(error)
        return dataclasses.asdict(result)
    if version is None:
        try:
            version = command_version(program)[1]
        except BatchError as error:
            result.message = str(error)
            return dataclasses.asdict(result)

    # Another batch into the same folder may be at this scene: one export
    # at a time, and the later one finds what the first made.
    folder = os.path.dirname(target)
    if folder:
        os.makedirs(folder, exist_ok=True)
    claim = _claim(target)
    try:
        if not force:
            # A rerun of a task whose export finished (on a worker that died
            # before it could report, for example).
            matches, why = check_record(scene_path, target, files, shaping, version)
            if matches:
                result.status = "skipped"
                result.outputs = files
                result.bytes = sum(os.path.getsize(path) for path in files)
                result.message = "made with the same options and sources"
                return dataclasses.asdict(result)
            result.reason = result.reason or why

        _announce(run, index)
        # The scene's files are listed (one more start of the command, about
        # as long as opening the scene) while the export runs, not before it.
        listed: Dict[str, list] = {}

        def list_sources():
            sources = _scene_sources(program, scene, workdir, timeout)
            if options.dem is not None:
                sources.append(options.dem)
            listed["sources"] = sources
            listed["stats"] = [entry for entry in map(_stat_entry, sources) if entry is not None]

        lister = threading.Thread(target=list_sources, daemon=True)

        # Only regular files are replaced: a device, FIFO, socket or folder at
        # one of the names fails the scene before anything is started.
        for path in [*files, record_path(target)]:
            kind = not_regular(path)
            if kind:
                result.message = f"{path} is {kind}, not a regular file: not replaced"
                return dataclasses.asdict(result)

        # The scene after "--": a path may start with "-".
        argv = [program, "export", "-o", target, *options.arguments()]
        if any(os.path.lexists(path) for path in files):
            argv.append("--force")
        argv += ["--", scene]
        # The old record goes first: an export that fails now leaves no record
        # that could vouch for the files it did not replace.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(record_path(target))

        start = time.monotonic()
        try:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, cwd=workdir,
                                       preexec_fn=_die_with_parent())
        except OSError as error:
            result.message = f"cannot run {program}: {error.strerror or error}"
            return dataclasses.asdict(result)
        lister.start()
        key = run or ""
        with _RUNNING_LOCK:
            _RUNNING.setdefault(key, {})[process.pid] = process
        timed_out = False
        try:
            try:
                _, err = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                _end(process)
                _, err = process.communicate()
        finally:
            with _RUNNING_LOCK:
                _RUNNING.get(key, {}).pop(process.pid, None)
                if not _RUNNING.get(key, True):
                    del _RUNNING[key]
        result.seconds = time.monotonic() - start
        stderr = err.decode("utf-8", "replace")
        result.exit_status = process.returncode

        if timed_out:
            _remove_temporaries(files)
            result.status = "timed out"
            result.exit_status = None
            result.message = f"took more than {timeout:g} s; ended, its temporary files removed"
            return dataclasses.asdict(result)

        if process.returncode == 0:
            result.status = "done"
            result.outputs = [path for path in files if os.path.lexists(path)]
            result.bytes = sum(os.path.getsize(path) for path in result.outputs)
            summary = _SUMMARY.search(stderr)
            if summary:
                result.lines = int(summary.group(2)) - int(summary.group(1))
            written = [_stat_entry(path) for path in result.outputs]
            lister.join()
            before = listed.get("stats", [])
            now = [entry for entry in map(_stat_entry, listed.get("sources", [])) if entry is not None]
            if now != before:
                # A source changed while it was read: the files may hold some of
                # each version, and no record vouches for them.
                result.detail = "a source file changed during the export: no record written, " \
                                "the next run exports it again"
                return dataclasses.asdict(result)
            try:
                _write_record(target, {
                    "kind": RECORD_KIND,
                    "scene": scene_path,
                    "sources": before,
                    "options": shaping,
                    "version": version,
                    "command": program,
                    "outputs": [dict(entry, path=os.path.basename(entry["path"]))
                                for entry in written if entry is not None],
                    "lines": result.lines,
                    "written": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                })
            except OSError as error:
                result.detail = f"no record written ({error.strerror or error}): the next run " \
                                f"exports it again"
            return dataclasses.asdict(result)

        report, own, last = _report_lines(stderr)
        if process.returncode < 0:
            name = signal.Signals(-process.returncode).name \
                if -process.returncode in signal.valid_signals() else str(-process.returncode)
            result.message = f"vorpa export ended by {name}"
        else:
            result.message = report or own or last or f"vorpa export exited with {process.returncode}"
        if own and own != result.message:
            result.detail = own
        return dataclasses.asdict(result)

    finally:
        _release(claim, target)

# ---------------------------------------------------------------------------
# Planning on the client
# ---------------------------------------------------------------------------


def read_scene_list(arguments: Union[str, os.PathLike, Iterable[str]]) -> List[str]:
    """Expands ``@list.txt`` arguments (one path a line; blank lines and lines
    starting with "#" are ignored) and keeps every other argument.  A single
    path (a string) is one argument."""
    if isinstance(arguments, (str, bytes, os.PathLike)):
        arguments = [arguments]
    scenes = []
    for argument in arguments:
        if isinstance(argument, bytes):
            argument = os.fsdecode(argument)
        elif isinstance(argument, os.PathLike):
            argument = os.fspath(argument)
        elif not isinstance(argument, str):
            raise TypeError(f"a scene is a path, not {type(argument).__name__} {argument!r}")
        if argument.startswith("@") and len(argument) > 1:
            with open(argument[1:], encoding="utf-8") as listing:
                for line in listing:
                    line = line.strip()
                    if line and not line.startswith("#"):
                        scenes.append(line)
        else:
            scenes.append(argument)
    return scenes


def _scene_name(path: str) -> str:
    name = os.path.basename(path.rstrip("/"))
    for ending in SCENE_ENDINGS:
        if name.lower().endswith(ending) and len(name) > len(ending):
            return name[: -len(ending)]
    return name


def plan_outputs(scenes: Sequence[str], cwd: str):
    """Returns [(scene, output name, note)] for the scenes, each path once.

    A scene's output name is its name (its file name without .hdr or
    .txt), the same in every run it is part of, whatever else the run
    holds.  Scenes of one run that share a name would need names that
    depend on each other: the run is refused (BatchError naming them; they
    go into separate folders).  Paths are compared as written (made
    absolute), not with links resolved: the scene's companion files are
    named after the path it is opened by, so a link under another name is
    another scene.  The note is kept empty.
    """
    unique, seen = [], set()
    for scene in scenes:
        real = os.path.normpath(os.path.join(cwd, scene))
        if real in seen:
            continue
        seen.add(real)
        unique.append((scene, real))

    by_name: Dict[str, list] = {}
    for scene, real in unique:
        by_name.setdefault(_scene_name(real), []).append(scene)
    shared = {name: group for name, group in by_name.items() if len(group) > 1}
    if shared:
        raise BatchError("; ".join(
            f"{len(group)} scenes would be written as {name}: {', '.join(group)}"
            for name, group in shared.items()) +
            " (export scenes of one name into separate folders)")
    return [(scene, _scene_name(real), "") for scene, real in unique]


def check_output_folder(to: str):
    """Makes the folder ``to`` and checks that files can be made in it;
    raises BatchError naming it and why not."""
    try:
        os.makedirs(to, exist_ok=True)
    except OSError as error:
        raise BatchError(f"cannot make the output folder {to}: {error.strerror or error}")
    if not os.path.isdir(to):
        raise BatchError(f"the output folder {to} is not a folder")
    try:
        handle, probe = tempfile.mkstemp(prefix=".vorpa-batch-probe.", dir=to)
        os.close(handle)
        os.unlink(probe)
    except OSError as error:
        raise BatchError(f"cannot write in the output folder {to}: {error.strerror or error}")


# ---------------------------------------------------------------------------
# Progress
# ---------------------------------------------------------------------------


class Progress:
    """Scenes done out of the total: a bar on a terminal, plain lines otherwise."""

    def __init__(self, total: int, stream=None, quiet: bool = False):
        self.total = total
        self.done = 0
        self.skipped = 0
        self.failed = 0
        self.stream = stream if stream is not None else sys.stderr
        self.quiet = quiet
        self.terminal = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.start = time.monotonic()
        self.drawn = False
        if not self.quiet and self.terminal and total:
            self._draw()

    def _draw(self):
        width = 30
        fraction = self.done / self.total if self.total else 1.0
        filled = int(fraction * width)
        # The rate of the scenes exported by this run: skipped ones cost nothing.
        elapsed = time.monotonic() - self.start
        exported = self.done - self.skipped
        rate = exported / elapsed if elapsed > 0 else 0.0
        left = f"{(self.total - self.done) / rate:.0f} s left" if exported else "-- left"
        failed = f"  {self.failed} failed" if self.failed else ""
        self.stream.write(f"\rvorpa.batch [{'#' * filled}{'.' * (width - filled)}] "
                          f"{self.done}/{self.total} scenes  {rate:.2f} scenes/s  {left}"
                          f"{failed} \033[K")
        self.stream.flush()
        self.drawn = True

    def update(self, record: SceneResult):
        self.done += 1
        self.failed += record.status in ("failed", "missing", "timed out")
        self.skipped += record.status in ("skipped", "missing")
        if self.quiet:
            return
        if self.terminal:
            self._draw()
            return
        what = record.status
        if record.status == "done":
            what += f" in {record.seconds:.2f} s"
            if record.reason:
                what += f" (again: {record.reason})"
        elif record.status in ("failed", "missing", "timed out"):
            what += f": {record.message}"
        self.stream.write(f"vorpa.batch: {self.done}/{self.total} {record.scene} {what}\n")
        self.stream.flush()

    def say(self, line: str):
        """A line of its own, below the bar when there is one."""
        self.finish()
        self.stream.write(line + "\n")
        self.stream.flush()

    def finish(self):
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()
            self.drawn = False


# ---------------------------------------------------------------------------
# Interrupts
# ---------------------------------------------------------------------------


class _Interrupts:
    """SIGINT while the run is set up or taken down is held until the run
    waits for its scenes, then raised there as KeyboardInterrupt; later ones
    are held.  Only in the main thread (elsewhere Python has no handler)."""

    def __init__(self):
        self.armed = False
        self.pending = False
        self.previous = None
        self.installed = False

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            self.previous = signal.getsignal(signal.SIGINT)
            if self.previous not in (signal.SIG_IGN, None):
                signal.signal(signal.SIGINT, self._handler)
                self.installed = True
        return self

    def __exit__(self, *exc):
        if self.installed:
            signal.signal(signal.SIGINT, self.previous)
        return False

    def _handler(self, signum, frame):
        if self.armed:
            self.armed = False
            raise KeyboardInterrupt
        self.pending = True

    def arm(self):
        if self.pending:
            self.pending = False
            raise KeyboardInterrupt
        self.armed = True

    def disarm(self):
        self.armed = False


_WRAPPER = """#!/bin/sh
# A worker process of vorpa.batch: SIGINT (the terminal's Ctrl-C, sent to the
# whole process group) is for the client, which stops the workers in order.
trap '' INT
exec {python} "$@"
"""


@contextlib.contextmanager
def _local_cluster(workers: int, scratch: str):
    """A LocalCluster whose worker processes ignore SIGINT from their start
    and keep their scratch files in ``scratch`` (so no lock of a killed
    worker is left for the next run to find)."""
    import logging
    import multiprocessing.spawn as spawn

    from distributed import Client, LocalCluster

    wrapper = os.path.join(scratch, "python")
    with open(wrapper, "w", encoding="utf-8") as stream:
        stream.write(_WRAPPER.format(python=_shell_quote(os.fsdecode(spawn.get_executable()))))
    os.chmod(wrapper, 0o700)
    previous = spawn.get_executable()
    try:
        # A temporary folder may not allow programs to run from it; then the
        # workers start as they would (and a Ctrl-C reaches them too).
        usable = subprocess.run([wrapper, "-c", ""], stdin=subprocess.DEVNULL, timeout=60,
                                check=False).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        usable = False
    if usable:
        spawn.set_executable(wrapper)
    # The cluster's own reports of workers it stops are not news here.
    quiet = ["distributed", "distributed.nanny", "distributed.worker", "distributed.scheduler",
             "distributed.core", "distributed.comm", "distributed.batched",
             "distributed.client", "tornado", "asyncio"]
    levels = {name: logging.getLogger(name).level for name in quiet}
    for name in quiet:
        logging.getLogger(name).setLevel(logging.CRITICAL)
    cluster = client = None
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=":0",
                               silence_logs=logging.CRITICAL,
                               local_directory=os.path.join(scratch, "workers"))
        client = Client(cluster)
        yield client
    finally:
        with contextlib.suppress(Exception):
            if client is not None:
                client.close(timeout=10)
        with contextlib.suppress(Exception):
            if cluster is not None:
                cluster.close(timeout=20)
        spawn.set_executable(previous)
        for name, level in levels.items():
            logging.getLogger(name).setLevel(level)


def _shell_quote(text: str) -> str:
    return "'" + text.replace("'", "'\\''") + "'"


# ---------------------------------------------------------------------------
# The batch
# ---------------------------------------------------------------------------


def _cores() -> int:
    """The cores this process may run on (the products' count of them)."""
    from ._scene import _usable_cores

    return _usable_cores()


def _worker_version(command, options):
    """command_version on a worker, as (path, version) or ("", error)."""
    try:
        return command_version(command, ExportOptions(**options))
    except BatchError as error:
        return "", str(error)


def export_many(paths: Union[str, os.PathLike, Iterable[str]], to: str, client=None, *,
                format: str = "netcdf", layout: Optional[str] = None,
                elevation: Optional[float] = None, dem: Optional[str] = None,
                deflate: Optional[int] = None, lines: Optional[str] = None,
                threads: Optional[int] = 1, timeout: Optional[float] = None,
                force: bool = False, strict: bool = False, workers: Optional[int] = None,
                command: Optional[str] = None,
                progress: Optional[Callable[[SceneResult], None]] = None,
                interrupted: Optional[Callable[[List[SceneResult]], None]] = None
                ) -> List[SceneResult]:
    """Exports every scene of ``paths`` into the folder ``to``; one Dask task each.

    ``paths`` is one path (a string) or a list of them; ``@list.txt``
    entries name files of paths.  ``client`` is a ``distributed.Client``;
    without one a ``LocalCluster`` of ``workers`` processes (default: the
    machine's cores, at most one per scene), one thread each, on the
    loopback interface, is started and closed again.  ``format``,
    ``layout``, ``elevation``, ``dem``, ``deflate``, ``lines`` ("A:B") and
    ``threads`` (the threads that compress one NetCDF export; default 1:
    one core per worker; None: the command's own default, every core) are
    passed to ``vorpa export`` (see ExportOptions).  ``timeout`` ends an
    export that takes more seconds than that.  ``force`` exports again what
    was exported already; ``strict`` refuses to start when a scene is
    missing.  ``command`` names the ``vorpa`` command for every worker
    (default: each worker looks for it, see the module's description).
    ``progress`` is called with each record as it arrives.

    Raises BatchError, before any cluster is started, for a bad option, a
    command that does not run or lacks an option, an output folder that
    cannot be written, or (``strict``) a missing scene.  Returns one
    SceneResult per scene, in the order given.  Ctrl-C ends the exports
    still running; ``interrupted`` is then called with the records of the
    scenes that were running, and KeyboardInterrupt raised with the list of
    every record as its argument.
    """
    cwd = os.getcwd()
    try:
        options = ExportOptions(format=format, layout=layout, elevation=elevation, dem=dem,
                                deflate=deflate, threads=threads, lines=lines).checked(cwd)
    except ValueError as error:
        raise BatchError(str(error))
    if timeout is not None:
        try:
            timeout = float(timeout)
        except (TypeError, ValueError):
            raise BatchError(f"timeout needs seconds, not {timeout!r}")
        if not timeout > 0 or not math.isfinite(timeout):
            raise BatchError(f"timeout needs a positive number of seconds, not {timeout:g}")
    if workers is not None and (not isinstance(workers, int) or workers < 1):
        raise BatchError(f"workers needs at least 1, not {workers!r}")
    try:
        scenes = read_scene_list(paths)
    except OSError as error:
        raise BatchError(f"cannot read the list {error.filename}: {error.strerror}")
    to = os.path.abspath(to)
    check_output_folder(to)

    plan = plan_outputs(scenes, cwd)
    missing = [scene for scene, _, _ in plan if not os.path.exists(os.path.join(cwd, scene))]
    if missing and strict:
        raise BatchError(f"{len(missing)} of {len(plan)} scenes missing: " + ", ".join(missing))

    # The command, its version and its options: on this machine, or with
    # a running cluster on every worker (each finds its own).
    version = None
    if client is None:
        command, version = command_version(command, options)
    else:
        answers = client.run(_worker_version, command, dataclasses.asdict(options))
        for worker, (path, said) in sorted(answers.items()):
            if not path:
                raise BatchError(f"worker {worker}: {said}")
            if version is None:
                version = said
            elif said != version:
                raise BatchError(f"worker {worker} runs vorpa {said}, not {version}")
        if version is None:
            raise BatchError("the cluster has no workers")

    shaping = options.shaping()
    records: Dict[str, Optional[SceneResult]] = {}
    tasks = []
    for scene, name, note in plan:
        target = os.path.join(to, name + (".nc" if options.format == "netcdf" else ""))
        files = output_files(target, options)
        if scene in missing:
            record = SceneResult(scene=scene, status="missing", target=target,
                                 message="no such file", note=note)
        else:
            scene_path = os.path.normpath(os.path.join(cwd, scene))
            matches, why = (False, "") if force else check_record(scene_path, target, files,
                                                                  shaping, version)
            if matches:
                record = SceneResult(scene=scene, status="skipped", target=target,
                                     outputs=files,
                                     bytes=sum(os.path.getsize(p) for p in files),
                                     message="made with the same options and sources",
                                     note=note)
            else:
                records[scene] = None
                tasks.append((scene, target, note, "forced" if force and
                              any(os.path.lexists(p) for p in files) else why))
                continue
        records[scene] = record
        if progress:
            progress(record)
    if not tasks:
        return list(records.values())

    run = uuid.uuid4().hex[:8]
    with _Interrupts() as interrupts, contextlib.ExitStack() as stack:
        if client is None:
            scratch = stack.enter_context(tempfile.TemporaryDirectory(prefix="vorpa-batch-"))
            count = min(workers or _cores(), len(tasks))
            client = stack.enter_context(_local_cluster(count, scratch))
        from distributed import as_completed

        futures = {}
        try:
            # An interrupt held while the cluster started ends the run here,
            # before anything is submitted.
            interrupts.arm()
        except KeyboardInterrupt:
            for scene, target, note, _ in tasks:
                records[scene] = SceneResult(scene=scene, status="not started", target=target,
                                             message="not started", note=note)
            raise KeyboardInterrupt(list(records.values()))
        try:
            for index, (scene, target, note, why) in enumerate(tasks):
                future = client.submit(export_scene, scene, target, dataclasses.asdict(options),
                                       force, command, cwd, version, timeout, run, index, why,
                                       key=f"vorpa-export-{run}-{index}", pure=False)
                futures[future] = (index, scene, target, note, why)
            for future in as_completed(futures):
                index, scene, target, note, why = futures[future]
                try:
                    record = SceneResult(**future.result())
                except Exception as error:  # the task itself, or its worker, failed
                    record = SceneResult(scene=scene, status="failed", target=target,
                                         message=f"{type(error).__name__}: {error}",
                                         reason=why)
                record.note = note
                records[scene] = record
                if progress:
                    progress(record)
            interrupts.disarm()
        except KeyboardInterrupt:
            interrupts.disarm()
            running = _stop(client, run, futures, records)
            for index, (scene, target, note, _) in enumerate(tasks):
                if records[scene] is not None:
                    continue
                files = output_files(target, options)
                scene_path = os.path.normpath(os.path.join(cwd, scene))
                if check_record(scene_path, target, files, shaping, version)[0]:
                    # Its export ended on its own before it could be stopped.
                    record = SceneResult(scene=scene, status="done", target=target,
                                         outputs=files,
                                         bytes=sum(os.path.getsize(p) for p in files),
                                         message="finished as the run was interrupted")
                elif index in running:
                    record = SceneResult(scene=scene, status="interrupted", target=target,
                                         message="ended by the interrupt; nothing of it "
                                                 "written")
                else:
                    record = SceneResult(scene=scene, status="not started", target=target,
                                         message="not started")
                record.note = note
                records[scene] = record
            if interrupted:
                interrupted([r for r in records.values() if r.status == "interrupted"])
            raise KeyboardInterrupt(list(records.values()))
    return list(records.values())


def _stop(client, run, futures, records) -> set:
    """Cancels the run's tasks and ends its running exports; returns the
    indexes of the tasks whose export had started and not reported."""
    started = set()
    with contextlib.suppress(Exception):
        for _, event in client.get_events(f"vorpa-batch-{run}"):
            started.add(event.get("started"))
    unfinished = [f for f, v in futures.items() if records.get(v[1]) is None]
    # A record that arrived meanwhile still counts.
    for future in unfinished:
        index, scene, _, note, why = futures[future]
        if future.status == "finished":
            with contextlib.suppress(Exception):
                record = SceneResult(**future.result(timeout=1))
                record.note = note
                records[scene] = record
    with contextlib.suppress(Exception):
        client.cancel(unfinished)
    # The workers end their exports; one that does not answer is not
    # waited for long (its exports end with it when the cluster closes).
    ender = threading.Thread(target=_quietly, args=(client.run, end_exports, run), daemon=True)
    ender.start()
    ender.join(STOP_WAIT)
    return started


def _quietly(function, *args):
    with contextlib.suppress(Exception):
        function(*args)


# ---------------------------------------------------------------------------
# The command
# ---------------------------------------------------------------------------


def _size_text(size: int) -> str:
    value = float(size)
    for unit in ("B", "kB", "MB", "GB"):
        if value < 1000 or unit == "GB":
            return f"{value:.0f} {unit}" if unit == "B" else f"{value:.1f} {unit}"
        value /= 1000
    return f"{size} B"


STATUSES = ("done", "skipped", "failed", "missing", "timed out", "interrupted", "not started")


def format_table(records: Sequence[SceneResult], to: str) -> str:
    """The closing table: every scene, what became of it and why."""
    rows = []
    for r in records:
        output = os.path.relpath(r.target, to) if r.status in ("done", "skipped") else "-"
        if r.status == "done":
            why = f"{r.lines if r.lines is not None else '?'} lines, {_size_text(r.bytes)}, " \
                  f"{r.seconds:.2f} s"
            if r.reason:
                why += f"; exported again: {r.reason}"
        elif r.status == "skipped":
            why = f"{r.message}: {_size_text(r.bytes)}, give --force to export again"
        else:
            why = (f"status {r.exit_status}: " if r.exit_status is not None else "") + r.message
            if r.detail:
                why += f" ({r.detail})"
        if r.note:
            why += f"; {r.note}"
        rows.append((r.status.replace(" ", "-"), r.scene, output, why))
    widths = [max(len(row[i]) for row in rows + [("status", "scene", "output", "")])
              for i in range(3)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(("status", "scene", "output"), widths)) +
             "  result"]
    for row in rows:
        lines.append("  ".join(c.ljust(w) for c, w in zip(row[:3], widths)) + "  " + row[3])
    counts = {s: sum(r.status == s for r in records) for s in STATUSES}
    shown = [f"{counts[s]} {s}" for s in STATUSES[:3]] + \
            [f"{counts[s]} {s}" for s in STATUSES[3:] if counts[s]]
    lines.append(", ".join(shown) + f", of {len(records)} scenes")
    return "\n".join(lines) + "\n"


def _positive_seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"needs seconds, not {text!r}")
    if not value > 0 or not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"needs a positive number of seconds, not {text!r}")
    return value


def _line_text(text):
    try:
        _line_range(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"needs A:B with 0 <= A < B (or N, A:, :B), not {text!r}")
    return text


def _metres(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"needs a height in metres, not {text!r}")
    if not -500 <= value <= 9000:
        raise argparse.ArgumentTypeError(f"needs a height from -500 to 9000 metres, not {text!r}")
    return value


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m vorpa.batch",
        description="Exports many AVIRIS and PRISM scenes (headers or preprocessed-scene "
                    "descriptors, mixed) with `vorpa export`, one Dask task per scene.",
        epilog="A file of paths is given as @list.txt (one path a line).  Without --scheduler "
               "a local cluster of --workers processes is started.  A scene exported before "
               "with the same options, command and source files is skipped.  Ends with a "
               "table of every scene; exit status 1 when any failed, timed out or was "
               "missing, 2 when nothing could start, 130 when interrupted.")
    parser.add_argument("scenes", nargs="+", metavar="SCENE")
    parser.add_argument("--to", required=True, metavar="DIR", help="folder of the outputs")
    parser.add_argument("--format", choices=FORMATS, default="netcdf",
                        help="netcdf: DIR/NAME.nc; envi: DIR/NAME_rdn, _loc, _obs, _quality")
    parser.add_argument("--layout", choices=LAYOUTS,
                        help="NetCDF layout: cf (default) or emit (also DIR/NAME_obs.nc)")
    parser.add_argument("--elevation", type=_metres, metavar="M",
                        help="ground elevation in metres, for the ENVI sets and the EMIT "
                             "layout (vorpa export --elevation)")
    parser.add_argument("--dem", metavar="FILE",
                        help="terrain model for the ENVI sets and the EMIT layout (vorpa "
                             "export --dem)")
    parser.add_argument("--deflate", type=int, choices=range(10), metavar="N",
                        help="deflate level 0 to 9 of the NetCDF export")
    parser.add_argument("--threads", type=int, default=1, metavar="N",
                        help="threads compressing each NetCDF export (default 1: each "
                             "worker keeps to its core)")
    parser.add_argument("--lines", type=_line_text, metavar="A:B",
                        help="export lines A to B-1 only")
    parser.add_argument("--timeout", type=_positive_seconds, metavar="SECONDS",
                        help="end an export that takes longer, and report it as timed out")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="submit to this running Dask scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--vorpa", metavar="PATH",
                        help="the vorpa command the workers run (default: VORPA_COMMAND, "
                             "beside the package, PATH)")
    parser.add_argument("--force", action="store_true", help="export again what exists")
    parser.add_argument("--strict", action="store_true",
                        help="start nothing when a scene is missing")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    # Scenes may follow the options too.
    options = parser.parse_intermixed_args(argv)
    if not 1 <= options.threads <= 1024:
        parser.error("--threads needs a count from 1 to 1024")
    if options.workers is not None and options.workers < 1:
        parser.error("--workers needs at least 1")
    if options.workers is not None and options.scheduler:
        parser.error("--workers starts a local cluster; it does not go with --scheduler")
    if options.layout is not None and options.format != "netcdf":
        parser.error("--layout applies to --format netcdf only")
    if options.elevation is not None and options.dem is not None:
        parser.error("give either --elevation or --dem, not both")
    if (options.elevation is not None or options.dem is not None) and \
            options.format != "envi" and options.layout != "emit":
        parser.error("--elevation and --dem apply to --format envi and --layout emit (the "
                     "NetCDF CF layout holds no ground)")
    return options


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        return _run(argv)
    except KeyboardInterrupt:
        # Before any scene was submitted: nothing was started.
        print("vorpa.batch: interrupted before any export started", file=sys.stderr)
        return 130


def _run(argv: Optional[Sequence[str]]) -> int:
    options = _arguments(argv)
    try:
        scenes = read_scene_list(options.scenes)
    except OSError as error:
        print(f"vorpa.batch: cannot read {error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    if not scenes:
        print("vorpa.batch: no scenes given", file=sys.stderr)
        return 2
    try:
        total = len(plan_outputs(scenes, os.getcwd()))
    except BatchError as error:
        print(f"vorpa.batch: {error}", file=sys.stderr)
        return 2
    missing = [s for s in dict.fromkeys(scenes) if not os.path.exists(s)]
    if missing:
        print(f"vorpa.batch: {len(missing)} of {total} scenes missing"
              f"{'; nothing started' if options.strict else ', going on with the rest'}:",
              file=sys.stderr)
        for scene in missing:
            print(f"vorpa.batch:   {scene}", file=sys.stderr)
        if options.strict:
            return 2
    progress = Progress(total, quiet=options.quiet)

    def said_interrupted(running):
        for record in running:
            progress.say(f"vorpa.batch: interrupted {record.scene}: ended, nothing of it "
                         f"written")

    client = None
    try:
        if options.scheduler:
            # Everything that needs no cluster is checked before reaching it.
            try:
                ExportOptions(format=options.format, layout=options.layout,
                              elevation=options.elevation, dem=options.dem,
                              deflate=options.deflate, threads=options.threads,
                              lines=options.lines).checked(os.getcwd())
                check_output_folder(os.path.abspath(options.to))
                if options.vorpa:
                    command_version(options.vorpa)
            except (ValueError, BatchError) as error:
                print(f"vorpa.batch: {error}", file=sys.stderr)
                return 2
            from distributed import Client

            try:
                client = Client(options.scheduler, timeout="30s")
            except (OSError, ValueError) as error:
                print(f"vorpa.batch: cannot reach the scheduler {options.scheduler}: {error}",
                      file=sys.stderr)
                return 2
        records = export_many(scenes, options.to, client, format=options.format,
                              layout=options.layout, elevation=options.elevation,
                              dem=options.dem, deflate=options.deflate,
                              threads=options.threads, lines=options.lines,
                              timeout=options.timeout, force=options.force,
                              strict=False, workers=options.workers, command=options.vorpa,
                              progress=progress.update, interrupted=said_interrupted)
    except BatchError as error:
        progress.finish()
        print(f"vorpa.batch: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as interrupt:
        progress.finish()
        records = interrupt.args[0] if interrupt.args else None
        if not records:
            raise
        sys.stdout.write(format_table(records, os.path.abspath(options.to)))
        print("vorpa.batch: interrupted; run again to finish the rest", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            with contextlib.suppress(Exception):
                client.close()
    progress.finish()
    sys.stdout.write(format_table(records, os.path.abspath(options.to)))
    return 1 if any(r.status in ("failed", "missing", "timed out") for r in records) else 0


if __name__ == "__main__":
    # Run through the importable module, so that the tasks the workers
    # receive refer to vorpa.batch and not to __main__.
    from vorpa.batch import main as _main

    sys.exit(_main())
