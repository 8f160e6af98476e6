"""Export many scenes at once, one scene per Dask worker process.

    python3 -m vorpa.batch SCENE... --to DIR [--format netcdf|envi] [--deflate N]
                           [--threads N] [--lines A:B] [--scheduler ADDRESS] [--workers N]
                           [--vorpa PATH] [--force] [--quiet]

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

Output names: a scene ``.../NAME.EXT`` (``.hdr`` header or ``.txt``
descriptor) is written to ``DIR/NAME.nc``, or for ``--format envi`` to the
set ``DIR/NAME_rdn``, ``DIR/NAME_loc``, ``DIR/NAME_obs``, ``DIR/NAME_quality``
(each with its ``.hdr``).  When several scenes of one run share a NAME, each of them is
named after its folder too (``DIR/FOLDER_NAME.nc``), and the table says so.
An output that exists is skipped unless ``force`` is given, so a rerun
finishes what an interrupted run left.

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
import dataclasses
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid
from typing import Callable, Iterable, List, Optional, Sequence

__all__ = ["SceneResult", "export_many", "locate_command", "read_scene_list", "main"]

FORMATS = ("netcdf", "envi")

# The files of one ENVI export, after its PREFIX.
ENVI_SUFFIXES = ("_rdn", "_rdn.hdr", "_loc", "_loc.hdr", "_obs", "_obs.hdr", "_quality",
                 "_quality.hdr")

# Scene file endings dropped from the output name.
SCENE_ENDINGS = (".hdr", ".txt")

_SUMMARY = re.compile(r"wrote lines (\d+):(\d+) of (\d+)")


@dataclasses.dataclass
class SceneResult:
    """What became of one scene.

    ``status`` is "done", "skipped" (its output existed) or "failed".
    ``target`` is the output given to ``vorpa export`` (OUT.nc, or the ENVI
    PREFIX); ``outputs`` are the files written (or found, when skipped); ``lines`` the
    number of lines written; ``bytes`` the size of the outputs; ``seconds``
    the wall time of the export.  A failure carries the command's exit status
    (255 for the library's -1) and ``message``, the library's one-line report
    ("-E- ...") when it gave one, else the command's own last line; ``detail``
    holds the command's explanation when it printed one beside the report.
    ``note`` tells how the output was named when scenes shared a name.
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
    note: str = ""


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


# ---------------------------------------------------------------------------
# The task: one scene, run on a worker
# ---------------------------------------------------------------------------


def output_files(target: str, fmt: str) -> List[str]:
    """The files an export to ``target`` writes (an OUT.nc, or a PREFIX)."""
    if fmt == "envi":
        return [target + suffix for suffix in ENVI_SUFFIXES]
    return [target]


def _die_with_parent():
    """Returns a preexec function that ends the child when its parent dies."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        import ctypes

        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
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


def export_scene(scene: str, target: str, fmt: str = "netcdf", deflate: Optional[int] = None,
                 lines: Optional[str] = None, force: bool = False,
                 command: Optional[str] = None, cwd: Optional[str] = None,
                 threads: Optional[int] = 1, dem: Optional[str] = None) -> dict:
    """Exports one scene with ``vorpa export``; returns a SceneResult as a dict.

    Never raises for a bad scene: the failure is in the record.
    """
    record = SceneResult(scene=scene, status="failed", target=target)
    files = output_files(target, fmt)
    if not force and all(os.path.lexists(path) for path in files):
        # A rerun of a scene whose earlier attempt finished (for example on a
        # worker that died before it could report).
        record.status = "skipped"
        record.outputs = files
        record.bytes = sum(os.path.getsize(path) for path in files if os.path.isfile(path))
        record.message = "exists"
        return dataclasses.asdict(record)
    try:
        program = command or locate_command()
    except FileNotFoundError as error:
        record.message = str(error)
        return dataclasses.asdict(record)

    argv = [program, "export", scene, "-o", target]
    if fmt != "netcdf":
        argv += ["--format", fmt]
    if deflate is not None:
        argv += ["--deflate", str(deflate)]
    if threads is not None and fmt == "netcdf":
        argv += ["--threads", str(threads)]
    if lines is not None:
        argv += ["--lines", lines]
    if dem is not None:
        argv += ["--dem", dem]
    if force:
        argv.append("--force")
    folder = os.path.dirname(target)
    if folder:
        os.makedirs(folder, exist_ok=True)

    start = time.monotonic()
    try:
        run = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             cwd=cwd if cwd and os.path.isdir(cwd) else None,
                             preexec_fn=_die_with_parent(), check=False)
    except OSError as error:
        record.message = f"cannot run {program}: {error.strerror or error}"
        return dataclasses.asdict(record)
    record.seconds = time.monotonic() - start
    stderr = run.stderr.decode("utf-8", "replace")
    record.exit_status = run.returncode

    if run.returncode == 0:
        record.status = "done"
        record.outputs = [path for path in files if os.path.lexists(path)]
        record.bytes = sum(os.path.getsize(path) for path in record.outputs)
        summary = _SUMMARY.search(stderr)
        if summary:
            record.lines = int(summary.group(2)) - int(summary.group(1))
        return dataclasses.asdict(record)

    report, own, last = _report_lines(stderr)
    if run.returncode < 0:
        name = signal.Signals(-run.returncode).name if -run.returncode in signal.valid_signals() \
            else str(-run.returncode)
        record.message = f"vorpa export ended by {name}"
    else:
        record.message = report or own or last or f"vorpa export exited with {run.returncode}"
    if own and own != record.message:
        record.detail = own
    return dataclasses.asdict(record)


# ---------------------------------------------------------------------------
# Planning on the client
# ---------------------------------------------------------------------------


def read_scene_list(arguments: Iterable[str]) -> List[str]:
    """Expands ``@list.txt`` arguments (one path a line; blank lines and lines
    starting with "#" are ignored) and keeps every other argument."""
    scenes = []
    for argument in arguments:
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

    Scenes that share a name are named after their folders as well: the
    shortest run of trailing folder names that tells them apart.  Paths are
    compared as written (made absolute), not with links resolved: the scene's
    companion files are named after the path it is opened by, so a link under
    another name is another scene.
    """
    unique, seen = [], set()
    for scene in scenes:
        real = os.path.normpath(os.path.join(cwd, scene))
        if real in seen:
            continue
        seen.add(real)
        unique.append((scene, real))

    by_name = {}
    for scene, real in unique:
        by_name.setdefault(_scene_name(real), []).append((scene, real))

    names = {}
    for name, group in by_name.items():
        if len(group) == 1:
            names[group[0][0]] = (name, "")
            continue
        folders = [os.path.dirname(real).strip("/").split("/") for _, real in group]
        depth = 1
        while True:
            labels = ["_".join(parts[-depth:] if depth <= len(parts) else parts) + "_" + name
                      for parts in folders]
            if len(set(labels)) == len(labels) or depth > max(len(p) for p in folders):
                break
            depth += 1
        used = set()
        for (scene, _), label in zip(group, labels):
            base, count = label, 1
            while label in used or label in by_name:
                count += 1
                label = f"{base}-{count}"
            used.add(label)
            names[scene] = (label, f"named {label}: {len(group)} scenes are named {name}")
    return [(scene, names[scene][0], names[scene][1]) for scene, _ in unique]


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

    def update(self, record: SceneResult):
        self.done += 1
        self.failed += record.status == "failed"
        self.skipped += record.status == "skipped"
        if self.quiet:
            return
        if self.terminal:
            self._draw()
            return
        what = record.status
        if record.status == "done":
            what += f" in {record.seconds:.2f} s"
        elif record.status == "failed":
            what += f": {record.message}"
        self.stream.write(f"vorpa.batch: {self.done}/{self.total} {record.scene} {what}\n")
        self.stream.flush()

    def finish(self):
        if not self.quiet and self.terminal and self.total:
            self.stream.write("\n")
            self.stream.flush()


# ---------------------------------------------------------------------------
# The batch
# ---------------------------------------------------------------------------


def _cores() -> int:
    """The cores this process may run on (its affinity, where the system has one)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _start_local_cluster(workers: int):
    import logging

    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=":0",
                           silence_logs=logging.ERROR)
    return cluster, Client(cluster)


def export_many(paths: Iterable[str], to: str, client=None, *, format: str = "netcdf",
                deflate: Optional[int] = None, lines: Optional[str] = None,
                threads: Optional[int] = 1, dem: Optional[str] = None,
                force: bool = False, workers: Optional[int] = None,
                command: Optional[str] = None,
                progress: Optional[Callable[[SceneResult], None]] = None) -> List[SceneResult]:
    """Exports every scene of ``paths`` into the folder ``to``; one Dask task each.

    ``client`` is a ``distributed.Client``; without one a ``LocalCluster`` of
    ``workers`` processes (default: the machine's cores, at most one per
    scene), one thread each, on the loopback interface, is started and closed
    again.  ``format`` is "netcdf" or "envi"; ``deflate`` and ``lines``
    ("A:B") are passed to ``vorpa export``, and ``threads``, the threads
    that compress one NetCDF export (default 1: one core per worker; None:
    the command's own default, every core).  ``dem`` names a terrain model
    (any raster GDAL reads) for the ENVI sets' ground elevation, slope and
    aspect (``vorpa export --dem``; the NetCDF CF layout holds no terrain, so
    it goes with ``format="envi"`` only).  ``command`` names the ``vorpa``
    command for every worker (default: each worker looks for it, see the
    module's description).  ``progress`` is called with each record as it
    arrives.  Returns one SceneResult per scene, in the order given;
    ``paths`` may hold ``@list.txt`` entries.
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if deflate is not None and not 0 <= int(deflate) <= 9:
        raise ValueError(f"deflate must be 0 to 9, not {deflate}")
    if dem is not None and format != "envi":
        raise ValueError("dem goes with format='envi' (the NetCDF CF layout holds no terrain)")
    cwd = os.getcwd()
    if dem is not None:
        dem = os.path.abspath(dem)
    to = os.path.abspath(to)
    os.makedirs(to, exist_ok=True)

    records = {}
    tasks = []
    for scene, name, note in plan_outputs(read_scene_list(paths), cwd):
        target = os.path.join(to, name + (".nc" if format == "netcdf" else ""))
        files = output_files(target, format)
        if not force and all(os.path.lexists(path) for path in files):
            record = SceneResult(scene=scene, status="skipped", target=target, outputs=files,
                                 bytes=sum(os.path.getsize(p) for p in files if os.path.isfile(p)),
                                 message="exists", note=note)
            records[scene] = record
            if progress:
                progress(record)
        else:
            records[scene] = None
            tasks.append((scene, target, note))
    if not tasks:
        return list(records.values())

    cluster = None
    if client is None:
        count = min(workers or _cores(), len(tasks))
        cluster, client = _start_local_cluster(count)
    try:
        from distributed import as_completed

        run = uuid.uuid4().hex[:8]
        futures = {}
        for index, (scene, target, note) in enumerate(tasks):
            future = client.submit(export_scene, scene, target, format, deflate, lines, force,
                                   command, cwd, threads, dem, key=f"vorpa-export-{run}-{index}",
                                   pure=False)
            futures[future] = (scene, target, note)
        try:
            for future in as_completed(futures):
                scene, target, note = futures[future]
                try:
                    record = SceneResult(**future.result())
                except Exception as error:  # the task itself, or its worker, failed
                    record = SceneResult(scene=scene, status="failed", target=target,
                                         message=f"{type(error).__name__}: {error}")
                record.note = note
                records[scene] = record
                if progress:
                    progress(record)
        except BaseException:
            client.cancel(list(futures))
            raise
    finally:
        if cluster is not None:
            client.close()
            cluster.close()
    return list(records.values())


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


def format_table(records: Sequence[SceneResult], to: str) -> str:
    """The closing table: every scene, what became of it and why."""
    rows = []
    for r in records:
        output = os.path.relpath(r.target, to) if r.status != "failed" else "-"
        if r.status == "done":
            why = f"{r.lines if r.lines is not None else '?'} lines, {_size_text(r.bytes)}, " \
                  f"{r.seconds:.2f} s"
        elif r.status == "skipped":
            why = f"{r.message}: {_size_text(r.bytes)}, give --force to export again"
        else:
            why = (f"status {r.exit_status}: " if r.exit_status is not None else "") + r.message
            if r.detail:
                why += f" ({r.detail})"
        if r.note:
            why += f"; {r.note}"
        rows.append((r.status, r.scene, output, why))
    widths = [max(len(row[i]) for row in rows + [("status", "scene", "output", "")])
              for i in range(3)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(("status", "scene", "output"), widths)) +
             "  result"]
    for row in rows:
        lines.append("  ".join(c.ljust(w) for c, w in zip(row[:3], widths)) + "  " + row[3])
    counts = {s: sum(r.status == s for r in records) for s in ("done", "skipped", "failed")}
    lines.append(f"{counts['done']} done, {counts['skipped']} skipped, "
                 f"{counts['failed']} failed, of {len(records)} scenes")
    return "\n".join(lines) + "\n"


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m vorpa.batch",
        description="Exports many AVIRIS and PRISM scenes (headers or preprocessed-scene "
                    "descriptors, mixed) with `vorpa export`, one Dask task per scene.",
        epilog="A file of paths is given as @list.txt (one path a line).  Without --scheduler "
               "a local cluster of --workers processes is started.  Ends with a table of "
               "every scene; exit status 1 when any failed.")
    parser.add_argument("scenes", nargs="+", metavar="SCENE")
    parser.add_argument("--to", required=True, metavar="DIR", help="folder of the outputs")
    parser.add_argument("--format", choices=FORMATS, default="netcdf",
                        help="netcdf: DIR/NAME.nc; envi: DIR/NAME_rdn, _loc, _obs, _quality")
    parser.add_argument("--deflate", type=int, choices=range(10), metavar="N",
                        help="deflate level 0 to 9 of the NetCDF export")
    parser.add_argument("--threads", type=int, default=1, metavar="N",
                        help="threads compressing each NetCDF export (default 1: each "
                             "worker keeps to its core)")
    parser.add_argument("--lines", metavar="A:B", help="export lines A to B-1 only")
    parser.add_argument("--dem", metavar="FILE",
                        help="terrain model for the ENVI sets (vorpa export --dem)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="submit to this running Dask scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--vorpa", metavar="PATH",
                        help="the vorpa command the workers run (default: VORPA_COMMAND, "
                             "beside the package, PATH)")
    parser.add_argument("--force", action="store_true", help="export again what exists")
    parser.add_argument("--quiet", action="store_true", help="no progress on standard error")
    options = parser.parse_args(argv)
    if options.threads < 1:
        parser.error("--threads needs at least 1")
    if options.dem is not None and options.format != "envi":
        parser.error("--dem goes with --format envi (the NetCDF CF layout holds no terrain)")
    if options.workers is not None and options.workers < 1:
        parser.error("--workers needs at least 1")
    if options.workers is not None and options.scheduler:
        parser.error("--workers starts a local cluster; it does not go with --scheduler")
    return options


def main(argv: Optional[Sequence[str]] = None) -> int:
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
        os.makedirs(options.to, exist_ok=True)
    except OSError as error:
        print(f"vorpa.batch: cannot make {options.to}: {error.strerror}", file=sys.stderr)
        return 2
    command = options.vorpa
    client = None
    if options.scheduler:
        from distributed import Client

        try:
            client = Client(options.scheduler, timeout="30s")
        except (OSError, ValueError) as error:
            print(f"vorpa.batch: cannot reach the scheduler {options.scheduler}: {error}",
                  file=sys.stderr)
            return 2
    elif command is None:
        # Local workers find what this process finds: say so before starting them.
        try:
            command = locate_command()
        except FileNotFoundError as error:
            print(f"vorpa.batch: {error}", file=sys.stderr)
            return 2

    progress = Progress(len(plan_outputs(scenes, os.getcwd())), quiet=options.quiet)
    try:
        records = export_many(options.scenes, options.to, client, format=options.format,
                              deflate=options.deflate, threads=options.threads,
                              lines=options.lines, dem=options.dem, force=options.force,
                              workers=options.workers, command=command,
                              progress=progress.update)
    except KeyboardInterrupt:
        progress.finish()
        print("vorpa.batch: interrupted; run again to finish the rest", file=sys.stderr)
        return 130
    finally:
        if client is not None:
            client.close()
    progress.finish()
    sys.stdout.write(format_table(records, os.path.abspath(options.to)))
    return 1 if any(r.status == "failed" for r in records) else 0


if __name__ == "__main__":
    # Run through the importable module, so that the tasks the workers
    # receive refer to vorpa.batch and not to __main__.
    from vorpa.batch import main as _main

    sys.exit(_main())
