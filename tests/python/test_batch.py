"""Batch export on Dask: the bundled scenes and a bad header on a local cluster
of two worker processes, a rerun that skips, scenes that share a name, a
worker killed in the middle of an export, reruns that redo what changed and
finish an incomplete ENVI set, checks that fail before any cluster starts,
Ctrl-C at start-up and in the middle of a run, and a per-scene timeout.

Run from anywhere with the package on PYTHONPATH; the `vorpa` command is the
one vorpa.batch finds (VORPA_COMMAND, the build tree, PATH).  The scenes are
given relative to the repository root and exported from there, because the
bundled descriptor names its files relative to the working directory.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import netCDF4
import numpy as np
import pytest
from distributed import Client, LocalCluster

from vorpa import batch

ROOT = Path(__file__).resolve().parents[2]
SCENES = [
    "samples/prism/prm20160118t163646_rdn_ort.hdr",
    "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
    "samples/aviris/f100517t01p00r11rdn_b_preproc.txt",
]
OUTPUTS = [
    "prm20160118t163646_rdn_ort.nc",
    "f180522t01p00r07rdn_e_sc01_ort_img.nc",
    "f100517t01p00r11rdn_b_preproc.nc",
]


@pytest.fixture(autouse=True)
def at_root(monkeypatch):
    monkeypatch.chdir(ROOT)


@pytest.fixture(scope="module")
def vorpa_command():
    return batch.locate_command()


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=":0")
    with Client(cluster) as c:
        yield c
    cluster.close()


def export_alone(command, scene, out, cwd=ROOT):
    """What `vorpa export` writes and says for one scene, run on its own with
    the one thread each export of a batch has."""
    run = subprocess.run([command, "export", scene, "-o", str(out), "--threads", "1"], cwd=cwd,
                         capture_output=True, text=True)
    return run.returncode, run.stderr


@pytest.fixture(scope="module")
def references(tmp_path_factory, vorpa_command):
    folder = tmp_path_factory.mktemp("references")
    for scene, name in zip(SCENES, OUTPUTS):
        status, stderr = export_alone(vorpa_command, scene, folder / name)
        assert status == 0, stderr
    return folder


@pytest.fixture(scope="module")
def bad_header(tmp_path_factory):
    """A PRISM header without its metadata."""
    path = tmp_path_factory.mktemp("bad") / "prm20200101t000000_rdn_ort.hdr"
    path.write_text("ENVI\nsamples = 3\n")
    return str(path)


def content(path):
    """Everything of a NetCDF export but its creation time: dimensions,
    variables (type, dimensions, attributes, filters, chunking, values) and
    global attributes.  The file differs from a second export of the same
    scene only in date_created and history (and the checksum of the header block that
    holds it), so equal content and equal size mean the same file."""
    def plain(value):
        return np.asarray(value).tolist()

    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        attributes = {k: plain(nc.getncattr(k)) for k in nc.ncattrs()
                      if k not in ("date_created", "history")}
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", nc.getncattr("date_created"))
        # The history line starts with the same time.
        assert nc.getncattr("history").startswith(nc.getncattr("date_created") + " vorpa ")
        dimensions = {k: (len(d), d.isunlimited()) for k, d in nc.dimensions.items()}
        variables = {
            name: (v.dtype.str, v.dimensions, {a: plain(v.getncattr(a)) for a in v.ncattrs()},
                   v.filters(), v.chunking(), v[...].tobytes())
            for name, v in nc.variables.items()
        }
    return os.path.getsize(path), attributes, dimensions, variables


def assert_same_export(path, reference):
    assert content(path) == content(reference), f"{path} differs from {reference}"


def with_records(names):
    """The outputs of NetCDF exports and the record beside each."""
    return sorted(list(names) + [name + ".batch.json" for name in names])


def assert_no_temporaries(folder):
    leftovers = [p.name for p in Path(folder).iterdir() if p.name.startswith(".")]
    assert leftovers == []


def run_batch(args, pythonpath=None, **kwargs):
    env = dict(os.environ)
    package_root = str(Path(batch.__file__).resolve().parents[1])
    env["PYTHONPATH"] = os.pathsep.join(([pythonpath] if pythonpath else []) + [package_root] +
                                        env.get("PYTHONPATH", "").split(os.pathsep))
    return subprocess.run([sys.executable, "-m", "vorpa.batch", *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=120, **kwargs)


def table_rows(stdout):
    """{scene: (status, output, result)} of the closing table."""
    rows = {}
    for line in stdout.splitlines()[1:-1]:
        status, scene, output, result = line.split(None, 3)
        rows[scene] = (status, output, result)
    return rows


def test_command_exports_scenes_reports_the_bad_one_and_a_rerun_skips(
        tmp_path, vorpa_command, references, bad_header, client):
    out = tmp_path / "out"
    first = run_batch([*SCENES, bad_header, "--to", str(out), "--workers", "2"])
    assert first.returncode == 1, first.stderr

    rows = table_rows(first.stdout)
    assert [rows[s][0] for s in SCENES] == ["done"] * 3
    for scene, name in zip(SCENES, OUTPUTS):
        assert rows[scene][1] == name
        assert_same_export(out / name, references / name)
    assert sorted(p.name for p in out.iterdir()) == with_records(OUTPUTS)

    # The failure carries the command's line and status, as the command run
    # alone gives them: the library's sentence naming the file and the key.
    status, stderr = export_alone(vorpa_command, bad_header, tmp_path / "bad.nc")
    own = [line for line in stderr.splitlines() if line.startswith("vorpa export: ")][-1]
    assert own == f'vorpa export: {bad_header}: "lines" is missing'
    assert rows[bad_header] == ("failed", "-", f"status {status}: {own}")
    assert first.stdout.splitlines()[-1] == "3 done, 0 skipped, 1 failed, of 4 scenes"
    # Not a terminal: one plain progress line per scene.
    progress = [line for line in first.stderr.splitlines() if line.startswith("vorpa.batch: ")]
    assert len(progress) == 4 and all(re.match(r"vorpa\.batch: [1-4]/4 ", p) for p in progress)

    # The rerun, on a running scheduler, writes nothing again.
    before = {name: (out / name).stat() for name in OUTPUTS}
    second = run_batch([*SCENES, bad_header, "--to", str(out), "--quiet",
                        "--scheduler", client.scheduler.address])
    assert second.returncode == 1, second.stderr
    rows = table_rows(second.stdout)
    assert [rows[s][0] for s in SCENES] == ["skipped"] * 3
    assert rows[bad_header][0] == "failed"
    assert all(rows[s][2].startswith("made with the same options and sources") for s in SCENES)
    assert "vorpa.batch: " not in second.stderr
    for name in OUTPUTS:
        after = (out / name).stat()
        assert (after.st_ino, after.st_mtime_ns) == (before[name].st_ino, before[name].st_mtime_ns)


def test_output_names_depend_on_the_scene_alone(tmp_path):
    prism = "prm20160118t163646_rdn_ort"
    a, b = f"{tmp_path}/a/{prism}.hdr", f"{tmp_path}/b/{prism}.hdr"
    other = f"{tmp_path}/b/f100517t01p00r11rdn_b_preproc.txt"
    cases = [
        # (scenes of one run, the name of each)
        ([a], [prism]),
        ([a, other], [prism, "f100517t01p00r11rdn_b_preproc"]),
        ([other, b], ["f100517t01p00r11rdn_b_preproc", prism]),
        # The same path written two ways is one scene, named alone.
        ([a, f"{tmp_path}/b/../a/{prism}.hdr"], [prism]),
        ([f"a/{prism}.hdr", a], [prism]),
    ]
    for scenes, names in cases:
        plan = batch.plan_outputs(scenes, str(tmp_path))
        assert [(name, note) for _, name, note in plan] == [(n, "") for n in names], scenes
    # Two scenes of one name would need names that depend on each other:
    # the run is refused, naming both.
    for scenes in ([a, b], [b, other, f"a/{prism}.hdr"]):
        with pytest.raises(batch.BatchError) as refused:
            batch.plan_outputs(scenes, str(tmp_path))
        named = [s for s in scenes if s != other]
        assert str(refused.value) == (f"2 scenes would be written as {prism}: "
                                      f"{named[0]}, {named[1]} (export scenes of one name "
                                      f"into separate folders)")


def test_scenes_sharing_a_name_and_a_list_file(tmp_path, vorpa_command, client):
    # The bundled PRISM scene copied into a/ and linked into b/: scenes of
    # one name (a link is a scene of its own), one of them listed twice.
    header = Path(SCENES[0])
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        for source in (header, header.with_suffix("")):
            if folder == "a":
                shutil.copy(source, tmp_path / folder / source.name)
            else:
                (tmp_path / folder / source.name).symlink_to(ROOT / source)
    listing = tmp_path / "list.txt"
    listing.write_text(f"# one scene listed twice\n{tmp_path}/a/{header.name}\n"
                       f"\n{tmp_path}/a/../a/{header.name}\n")
    out = tmp_path / "out"

    records = batch.export_many([f"@{listing}", SCENES[1]], out, client)
    assert [(r.status, Path(r.target).name) for r in records] == \
        [("done", header.stem + ".nc"), ("done", OUTPUTS[1])]
    reference = tmp_path / "reference.nc"
    assert export_alone(vorpa_command, records[0].scene, reference)[0] == 0
    assert_same_export(records[0].outputs[0], reference)

    # Scenes of one name from several folders: nothing starts, and the
    # command says which (status 2).
    both = tmp_path / "both.txt"
    both.write_text(f"{tmp_path}/a/{header.name}\n{tmp_path}/b/{header.name}\n")
    before = stamps(out)
    with pytest.raises(batch.BatchError, match=f"3 scenes would be written as {header.stem}"):
        batch.export_many([f"@{both}", SCENES[0]], out, client)
    run = run_batch([f"@{both}", "--to", str(out)])
    assert run.returncode == 2
    assert run.stderr == (f"vorpa.batch: 2 scenes would be written as {header.stem}: "
                          f"{tmp_path}/a/{header.name}, {tmp_path}/b/{header.name} (export "
                          f"scenes of one name into separate folders)\n")
    assert stamps(out) == before

    # A single path is one scene, not a list of letters.
    with pytest.raises(TypeError, match="a scene is a path, not int 7"):
        batch.export_many([SCENES[0], 7], out, client)


def test_envi_sets_are_what_vorpa_export_writes(tmp_path, vorpa_command, client):
    out = tmp_path / "out"
    records = batch.export_many(SCENES, out, client, format="envi")

    assert [r.status for r in records] == ["done"] * 3, [r.message for r in records]
    assert [r.lines for r in records] == [40, 24, 20]
    for scene, record in zip(SCENES, records):
        prefix = Path(record.target)
        assert prefix.parent == out and prefix.name + ".nc" in OUTPUTS
        reference = tmp_path / "reference" / prefix.name
        reference.parent.mkdir(exist_ok=True)
        run = subprocess.run([vorpa_command, "export", scene, "--format", "envi",
                              "-o", str(reference)], cwd=ROOT, capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        assert sorted(Path(p).name for p in record.outputs) == sorted(
            prefix.name + suffix for suffix in ("_rdn", "_rdn.hdr", "_loc", "_loc.hdr",
                                                "_obs", "_obs.hdr", "_quality",
                                                "_quality.hdr", "_glt", "_glt.hdr"))
        for path in record.outputs:
            written = Path(path).read_bytes()
            assert written == (reference.parent / Path(path).name).read_bytes(), path
        assert record.bytes == sum(os.path.getsize(p) for p in record.outputs)
    assert len(list(out.iterdir())) == 30 + 3  # and the record of each set


def test_a_terrain_model_reaches_every_envi_export(tmp_path, vorpa_command, client):
    dem = str(ROOT / "samples/terrain/demo_dem.tif")
    out = tmp_path / "out"
    records = batch.export_many(SCENES[:1], out, client, format="envi", dem=dem)
    assert [r.status for r in records] == ["done"], [r.message for r in records]
    reference = tmp_path / "reference"
    run = subprocess.run([vorpa_command, "export", SCENES[0], "--format", "envi", "--dem", dem,
                          "-o", str(reference)], cwd=ROOT, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    for suffix in ("_loc", "_obs", "_loc.hdr", "_obs.hdr"):
        assert (Path(records[0].target + suffix).read_bytes() ==
                Path(str(reference) + suffix).read_bytes()), suffix
    assert "demo_dem.tif" in Path(records[0].target + "_loc.hdr").read_text()
    with pytest.raises(batch.BatchError, match="elevation and dem apply to format envi and "
                                               "layout emit"):
        batch.export_many(SCENES[:1], out, client, dem=dem)


def slow_prism_scene(folder, lines=4000):
    """The bundled PRISM scene repeated to `lines` lines: an export of about
    a second, long enough to kill its worker in the middle."""
    source = ROOT / SCENES[0]
    image = np.fromfile(source.with_suffix(""), dtype="<f4").reshape(40, -1)
    name = "prm20160118t170000_rdn_ort"
    np.tile(image, (lines // 40, 1)).tofile(folder / name)
    text = source.read_text()
    text = re.sub(r"(?m)^lines\s*=.*$", f"lines = {lines}", text)
    text = re.sub(r"(?m)^EndTime\s*=.*$", "EndTime = 1710", text)
    (folder / (name + ".hdr")).write_text(text)
    return str(folder / (name + ".hdr")), name + ".nc"


def processes():
    """(pid, parent pid, argv) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        yield int(entry), parent, [a.decode(errors="replace") for a in argv if a]


def running(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def test_a_killed_worker_loses_no_scene(tmp_path, vorpa_command, references, client):
    slow, slow_output = slow_prism_scene(tmp_path)
    reference = tmp_path / "slow_reference.nc"
    assert export_alone(vorpa_command, slow, reference)[0] == 0
    out = tmp_path / "out"
    out.mkdir()
    workers_before = set(client.run(os.getpid).values())
    killed = {}

    def kill_the_worker_mid_export():
        # As soon as the slow scene's temporary file exists, its export is
        # under way: kill the worker process that runs it.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            if any(p.name.startswith("." + slow_output + ".vorpa-") for p in out.iterdir()):
                for pid, parent, argv in processes():
                    if argv[1:2] == ["export"] and argv[-1] == slow and \
                            parent in workers_before:
                        os.kill(parent, signal.SIGKILL)
                        killed.update(worker=parent, export=pid)
                        return
            time.sleep(0.002)

    killer = threading.Thread(target=kill_the_worker_mid_export)
    killer.start()
    records = batch.export_many([slow, *SCENES], out, client)
    killer.join()

    assert killed, "the slow export was not seen running"
    assert [r.status for r in records] == ["done"] * 4, [r.message for r in records]
    assert records[0].lines == 4000
    assert_same_export(out / slow_output, reference)
    for name in OUTPUTS:
        assert_same_export(out / name, references / name)
    assert sorted(p.name for p in out.iterdir()) == with_records(OUTPUTS + [slow_output])
    # The export of the killed worker ended with it, and took its temporary
    # file away.
    assert not running(killed["export"])
    assert_no_temporaries(out)
    # The nanny started a new worker in place of the killed one.
    client.wait_for_workers(2, timeout=30)
    workers_after = set(client.run(os.getpid).values())
    assert killed["worker"] not in workers_after and len(workers_after) == 2


def stamps(folder):
    """{name: (inode, mtime)} of every file in the folder."""
    return {p.name: (p.stat().st_ino, p.stat().st_mtime_ns) for p in Path(folder).iterdir()}


def test_a_rerun_redoes_exactly_what_changed(tmp_path, client):
    # A PRISM scene of its own, so that its files can be touched.
    own = tmp_path / "scene"
    own.mkdir()
    for source in (Path(SCENES[0]), Path(SCENES[0]).with_suffix("")):
        shutil.copy(source, own / source.name)
    prism = str(own / Path(SCENES[0]).name)
    scenes = [prism, SCENES[1], SCENES[2]]
    out = tmp_path / "out"
    assert [r.status for r in batch.export_many(scenes, out, client)] == ["done"] * 3

    # Lines 5:10 of the AVIRIS scene given again by hand; then the PRISM
    # scene's image is touched.
    partial = batch.export_many([SCENES[1]], out, client, lines="5:10", force=True)
    assert [(r.status, r.lines, r.reason) for r in partial] == [("done", 5, "forced")]
    image = own / Path(SCENES[0]).stem
    os.utime(image, ns=(image.stat().st_atime_ns, image.stat().st_mtime_ns + 10**9))
    before = stamps(out)

    rerun = batch.export_many(scenes, out, client)
    assert [(r.status, r.lines) for r in rerun] == [("done", 40), ("done", 24), ("skipped", None)]
    assert rerun[0].reason == f"source {image} changed since the export"
    assert rerun[1].reason == "options changed: lines 5:10 -> 0:"
    after = stamps(out)
    untouched = [n for n in after if after[n] == before[n]]
    assert sorted(untouched) == with_records([OUTPUTS[2]])

    # A changed option redoes every scene and says which; the same option
    # again (the default named) changes nothing.
    deflated = batch.export_many(scenes, out, client, deflate=4)
    assert [(r.status, r.reason) for r in deflated] == [("done", "options changed: deflate 1 -> 4")] * 3
    same = batch.export_many(scenes, out, client, deflate=4, threads=3)
    assert [r.status for r in same] == ["skipped"] * 3


def test_records_name_what_is_different(tmp_path, vorpa_command):
    out = tmp_path / "out"
    out.mkdir()
    target = str(out / OUTPUTS[0])
    version = batch.command_version(vorpa_command)[1]
    assert re.fullmatch(r"\d+\.\d+\.\d+", version)
    first = batch.export_scene(SCENES[0], target, cwd=str(ROOT), version=version)
    assert first["status"] == "done", first
    record_file = Path(target + ".batch.json")
    record = json.loads(record_file.read_text())
    # What the record holds: the scene's files as `vorpa info` lists them.
    assert [s["path"] for s in record["sources"]] == [str(ROOT / SCENES[0]),
                                                     str(ROOT / Path(SCENES[0]).with_suffix(""))]
    assert record["version"] == version and record["lines"] == 40
    scene = str(ROOT / SCENES[0])
    shaping = batch.ExportOptions().shaping()

    def edited(**changes):
        record_file.write_text(json.dumps(dict(record, **changes)))
        return batch.check_record(scene, target, [target], shaping, version)

    cases = [
        (dict(), (True, "")),
        (dict(version="0.0.1"), (False, f"made by vorpa 0.0.1, this is vorpa {version}")),
        (dict(scene="/elsewhere/x.hdr"), (False, f"{OUTPUTS[0]} was made from /elsewhere/x.hdr")),
        (dict(sources=[dict(record["sources"][0], size=1)]),
         (False, f"source {scene} changed since the export")),
        (dict(outputs=[dict(record["outputs"][0], size=1)]),
         (False, f"{OUTPUTS[0]} changed since the export")),
        (dict(options=dict(shaping, format="envi")),
         (False, "options changed: format envi -> netcdf")),
    ]
    for changes, expected in cases:
        assert edited(**changes) == expected, changes
    record_file.unlink()
    assert batch.check_record(scene, target, [target], shaping, version) == \
        (False, f"no record of how {OUTPUTS[0]} was made")
    assert batch.check_record(scene, str(out / "none.nc"), [str(out / "none.nc")], shaping,
                              version) == (False, "")


def test_an_envi_set_missing_a_file_is_finished(tmp_path, vorpa_command, client):
    out = tmp_path / "out"
    records = batch.export_many(SCENES[:2], out, client, format="envi")
    assert [r.status for r in records] == ["done"] * 2
    prefix = Path(records[0].target)
    removed = Path(str(prefix) + "_loc.hdr")
    removed.unlink()
    kept = stamps(out)

    rerun = batch.export_many(SCENES[:2], out, client, format="envi")
    assert [r.status for r in rerun] == ["done", "skipped"]
    assert rerun[0].reason == f"incomplete: {removed.name} missing"
    reference = tmp_path / "reference" / prefix.name
    reference.parent.mkdir()
    run = subprocess.run([vorpa_command, "export", SCENES[0], "--format", "envi",
                          "-o", str(reference)], cwd=ROOT, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    for path in rerun[0].outputs:
        assert Path(path).read_bytes() == (reference.parent / Path(path).name).read_bytes()
    assert len(rerun[0].outputs) == len(batch.ENVI_SUFFIXES)
    other = Path(records[1].target).name
    assert all(stamps(out)[n] == kept[n] for n in kept if n.startswith(other))
    assert_no_temporaries(out)


def no_cluster_path(tmp_path):
    """A folder whose `distributed` package fails to import: a run that
    would start (or reach) a cluster fails with a traceback instead."""
    fake = tmp_path / "no-cluster" / "distributed"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text("raise ImportError('a cluster was about to start')\n")
    return str(fake.parent)


def test_bad_options_and_folders_fail_at_once(tmp_path, vorpa_command):
    a_file = tmp_path / "a-file"
    a_file.write_text("")
    not_versioned = tmp_path / "old-vorpa"
    not_versioned.write_text("#!/bin/sh\nexit 0\n")
    not_versioned.chmod(0o755)
    scenes = SCENES[:2]
    cases = [
        # (arguments, what standard error says)
        (["--lines", "abc"], "argument --lines: needs A:B with 0 <= A < B (or N, A:, :B), "
                             "not 'abc'"),
        (["--lines", "9:3"], "argument --lines: needs A:B"),
        (["--deflate", "12"], "argument --deflate: invalid choice"),
        (["--timeout", "0"], "argument --timeout: needs a positive number of seconds, not '0'"),
        (["--elevation", "high"], "argument --elevation: needs a height in metres, not 'high'"),
        (["--format", "envi", "--layout", "emit"], "--layout applies to --format netcdf only"),
        (["--elevation", "10"], "--elevation and --dem apply to --format envi and --layout emit"),
        (["--format", "envi", "--elevation", "10", "--dem", "x.tif"],
         "give either --elevation or --dem, not both"),
        (["--format", "envi", "--dem", str(tmp_path / "none.tif")],
         f"dem {tmp_path}/none.tif: no such file"),
        (["--vorpa", "/nonexistent/vorpa"],
         "the vorpa command /nonexistent/vorpa is not an executable file"),
        (["--vorpa", str(not_versioned)], f"{not_versioned} does not say its version"),
        (["--to", str(a_file / "out")], f"cannot make the output folder {a_file}/out: "
                                         "Not a directory"),
        (["--to", "/proc/self"], "cannot write in the output folder /proc/self: "),
        (["--strict", "missing.hdr"], "1 of 3 scenes missing; nothing started:\n"
                                      "vorpa.batch:   missing.hdr\n"),
    ]
    env_path = no_cluster_path(tmp_path)
    for arguments, said in cases:
        args = [*scenes, "--to", str(tmp_path / "out"), "--workers", "2", *arguments]
        if "--to" in arguments:
            args[2:4] = []
        start = time.monotonic()
        run = run_batch(args, pythonpath=env_path)
        seconds = time.monotonic() - start
        assert run.returncode == 2, (arguments, run.stderr)
        assert said in run.stderr, (arguments, run.stderr)
        assert "Traceback" not in run.stderr and run.stdout == "", arguments
        assert seconds < 3, (arguments, seconds)
    # The first checks made nothing; the output folder is made by checks
    # that pass.
    assert not (tmp_path / "out").exists() or list((tmp_path / "out").iterdir()) == []


def slow_scenes(folder, count, lines=8000):
    """`count` PRISM scenes of `lines` lines over one tiled image (about half
    a second of export each)."""
    source = ROOT / SCENES[0]
    image = np.fromfile(source.with_suffix(""), dtype="<f4").reshape(40, -1)
    shared = folder / "shared_rdn_ort"
    np.tile(image, (lines // 40, 1)).tofile(shared)
    text = source.read_text()
    text = re.sub(r"(?m)^lines\s*=.*$", f"lines = {lines}", text)
    text = re.sub(r"(?m)^EndTime\s*=.*$", "EndTime = 1730", text)
    scenes = []
    for k in range(count):
        name = f"prm20160118t1700{k:02d}_rdn_ort"
        (folder / name).symlink_to(shared)
        (folder / (name + ".hdr")).write_text(text)
        scenes.append(str(folder / (name + ".hdr")))
    return scenes


def children_of(pid):
    return [p for p, parent, _ in processes() if parent == pid]


def interrupted_run(args, when, timeout=60):
    """Runs the command in a process group of its own and sends SIGINT to
    the group as soon as `when(pid)` is true; returns (run, seconds)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(Path(batch.__file__).resolve().parents[1])] +
                                        env.get("PYTHONPATH", "").split(os.pathsep))
    start = time.monotonic()
    process = subprocess.Popen([sys.executable, "-m", "vorpa.batch", *args], cwd=ROOT, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        while not when(process.pid):
            assert process.poll() is None, process.communicate()
            assert time.monotonic() - start < timeout
            time.sleep(0.002)
        os.killpg(process.pid, signal.SIGINT)
        stdout, stderr = process.communicate(timeout=timeout)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr), \
        time.monotonic() - start


def assert_quiet(stderr):
    for noise in ("Traceback", "Error", "leaked", "stale", "lock", "distributed."):
        assert noise not in stderr, stderr


@pytest.fixture(scope="module")
def slow(tmp_path_factory):
    return slow_scenes(tmp_path_factory.mktemp("slow"), 4)


def test_ctrl_c_while_the_cluster_starts(tmp_path, slow):
    out = tmp_path / "out"
    # The worker processes of the cluster exist, and nothing was submitted.
    run, seconds = interrupted_run([*slow, "--to", str(out), "--workers", "2"],
                                   lambda pid: len(children_of(pid)) >= 2)
    assert run.returncode == 130, run.stderr
    assert_quiet(run.stderr)
    assert run.stderr.splitlines() == ["vorpa.batch: interrupted; run again to finish the rest"]
    rows = table_rows(run.stdout)
    assert [rows[s][0] for s in slow] == ["not-started"] * 4
    assert run.stdout.splitlines()[-1] == "0 done, 0 skipped, 0 failed, 4 not started, of 4 scenes"
    assert list(out.iterdir()) == []


def test_ctrl_c_in_the_middle_of_a_run_and_the_rerun(tmp_path, slow):
    out = tmp_path / "out"
    args = [*slow, "--to", str(out), "--workers", "2"]

    def exporting(pid):
        # A temporary file (not a claim, taken before the export starts).
        return out.is_dir() and any(p.name.startswith(".prm") and ".vorpa-" in p.name
                                    for p in out.iterdir())

    run, _ = interrupted_run(args, exporting)
    assert run.returncode == 130, run.stderr
    assert_quiet(run.stderr)
    rows = table_rows(run.stdout)
    statuses = [rows[s][0] for s in slow]
    assert set(statuses) <= {"done", "interrupted", "not-started"} and "interrupted" in statuses
    # One line for each scene that was running, then the closing line.
    assert run.stderr.splitlines()[-1] == "vorpa.batch: interrupted; run again to finish the rest"
    said = [line for line in run.stderr.splitlines() if line.startswith("vorpa.batch: interrupted ")]
    assert said == [f"vorpa.batch: interrupted {s}: ended, nothing of it written"
                    for s, status in zip(slow, statuses) if status == "interrupted"]
    done = [Path(s).stem + ".nc" for s, status in zip(slow, statuses) if status == "done"]
    assert sorted(p.name for p in out.iterdir()) == with_records(done)

    again = run_batch(args)
    assert again.returncode == 0, again.stderr
    assert_quiet(again.stderr)
    rows = table_rows(again.stdout)
    assert [rows[s][0] for s in slow] == ["skipped" if status == "done" else "done"
                                          for status in statuses]
    assert sorted(p.name for p in out.iterdir()) == with_records([Path(s).stem + ".nc"
                                                                  for s in slow])


def test_a_scene_past_its_timeout(tmp_path, client):
    # An export of a second or more, and one of a few hundredths.
    (tmp_path / "long").mkdir()
    long = slow_scenes(tmp_path / "long", 1, lines=24000)[0]
    out = tmp_path / "out"
    records = batch.export_many([long, SCENES[1]], out, client, timeout=0.4)
    assert [r.status for r in records] == ["timed out", "done"]
    assert records[0].message == "took more than 0.4 s; ended, its temporary files removed"
    assert sorted(p.name for p in out.iterdir()) == with_records([OUTPUTS[1]])
    table = batch.format_table(records, str(out))
    assert table.splitlines()[-1] == "1 done, 0 skipped, 0 failed, 1 timed out, of 2 scenes"


def test_every_export_option_reaches_the_command(tmp_path, client):
    cases = [
        (batch.ExportOptions(), ["--threads", "1"]),
        (batch.ExportOptions(layout="emit", elevation=120.5, deflate=4, threads=2,
                             lines="5:10"),
         ["--layout", "emit", "--elevation", "120.5", "--deflate", "4", "--threads", "2",
          "--lines", "5:10"]),
        (batch.ExportOptions(layout="emit", dem="/d/dem.tif"),
         ["--layout", "emit", "--dem", "/d/dem.tif", "--threads", "1"]),
        # The threads compress NetCDF chunks only.
        (batch.ExportOptions(format="envi", elevation=0, threads=2, lines="7"),
         ["--format", "envi", "--elevation", "0.0", "--lines", "7"]),
    ]
    for options, argv in cases:
        assert options.arguments() == argv

    out = tmp_path / "out"
    records = batch.export_many(SCENES[0], out, client, layout="emit", elevation=120.5)
    name = Path(SCENES[0]).stem
    assert [(r.status, [Path(p).name for p in r.outputs]) for r in records] == \
        [("done", [name + ".nc", name + "_obs.nc"])]
    record = json.loads((out / (name + ".nc.batch.json")).read_text())
    assert (record["options"]["layout"], record["options"]["elevation"]) == ("emit", 120.5)
    again = batch.export_many(SCENES[0], out, client, layout="emit", elevation=80)
    assert [(r.status, r.reason) for r in again] == \
        [("done", "options changed: elevation 120.5 -> 80.0")]
    plain = batch.export_many(SCENES[0], out, client, layout="emit")
    assert [(r.status, r.reason) for r in plain] == \
        [("done", "options changed: elevation 80.0 -> none")]


def test_export_many_checks_before_starting_a_cluster(tmp_path, monkeypatch):
    def no_cluster(*args):
        raise AssertionError("a cluster was started")

    monkeypatch.setattr(batch, "_local_cluster", no_cluster)
    out = str(tmp_path / "out")
    cases = [
        (dict(lines="abc"), "lines needs A:B with 0 <= A < B (or N, A:, :B), not 'abc'"),
        (dict(deflate=10), "deflate must be 0 to 9, not 10"),
        (dict(format="tiff"), "format must be one of netcdf, envi, not 'tiff'"),
        (dict(layout="emit", format="envi"), "layout applies to format netcdf only"),
        (dict(timeout=-1), "timeout needs a positive number of seconds, not -1"),
        (dict(command="/nonexistent"), "the vorpa command /nonexistent is not an executable"),
        (dict(to="/proc/self"), "cannot write in the output folder /proc/self"),
        (dict(paths=[SCENES[0], "missing.hdr"], strict=True),
         "1 of 2 scenes missing: missing.hdr"),
    ]
    for arguments, said in cases:
        arguments = dict(dict(paths=SCENES, to=out), **arguments)
        with pytest.raises(batch.BatchError, match=re.escape(said)):
            batch.export_many(arguments.pop("paths"), arguments.pop("to"), **arguments)


def test_outputs_that_are_not_regular_files_and_leftovers_of_dead_writers(tmp_path, client):
    out = tmp_path / "out"
    out.mkdir()
    # A FIFO at one scene's output, a folder at another's record: both
    # scenes fail naming them, and both stay what they are.
    fifo = out / OUTPUTS[0]
    os.mkfifo(fifo)
    record = out / (OUTPUTS[1] + ".batch.json")
    record.mkdir()
    # A temporary file of a writer that is gone (a process that said its
    # prefix and ended) and one of this live process: the command writing
    # into the folder removes the first and keeps the second.
    dead = subprocess.run([sys.executable, "-c",
                           "from vorpa import batch; print(batch.temporary_prefix('x.nc'))"],
                          capture_output=True, text=True, check=True,
                          env=dict(os.environ, PYTHONPATH=str(Path(batch.__file__).parents[1])))
    dead_leftover = out / (dead.stdout.strip() + "abcdefgh")
    live_leftover = out / (batch.temporary_prefix("y.nc") + "abcdefgh")
    dead_leftover.write_text("left")
    live_leftover.write_text("writing")
    assert batch.left_by_dead_writer(dead_leftover.name)
    assert not batch.left_by_dead_writer(live_leftover.name)

    records = batch.export_many(SCENES, out, client)
    assert [(r.status, r.message) for r in records[:2]] == [
        ("failed", f"{fifo} is a FIFO, not a regular file: not replaced"),
        ("failed", f"{record} is a folder, not a regular file: not replaced")]
    assert records[2].status == "done"
    assert fifo.is_fifo() and record.is_dir()
    assert not dead_leftover.exists() and live_leftover.exists()
    live_leftover.unlink()
    assert sorted(p.name for p in out.iterdir()) == \
        sorted([OUTPUTS[0], OUTPUTS[1] + ".batch.json"] + with_records(OUTPUTS[2:]))


def test_two_batches_into_one_folder_agree(tmp_path):
    # Two runs over the same slow scenes into one folder at once: each scene
    # is exported by one of them and found made by the other, and both end
    # with status 0.
    (tmp_path / "scenes").mkdir()
    scenes = slow_scenes(tmp_path / "scenes", 3)
    out = tmp_path / "out"
    runs = [subprocess.Popen([sys.executable, "-m", "vorpa.batch", *scenes, "--to", str(out),
                              "--workers", "2", "--quiet"], cwd=ROOT, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ,
                                      PYTHONPATH=str(Path(batch.__file__).parents[1])))
            for _ in range(2)]
    done = [run.communicate(timeout=150) for run in runs]
    assert [run.returncode for run in runs] == [0, 0], [err for _, err in done]
    statuses = [{scene: row[0] for scene, row in table_rows(text).items()} for text, _ in done]
    for scene in scenes:
        assert sorted(s[scene] for s in statuses) == ["done", "skipped"], statuses
    names = [Path(s).stem + ".nc" for s in scenes]
    assert sorted(p.name for p in out.iterdir()) == with_records(names)


def test_a_scene_path_with_a_newline_and_a_leading_dash(tmp_path, client):
    # The scene given as "-a\nfolder/NAME.hdr", relative to the working
    # folder: exported (the path after "--"), and its record lists its image,
    # so that a changed image is exported again.
    folder = tmp_path / "-a\nfolder"
    folder.mkdir()
    for source in (Path(SCENES[0]), Path(SCENES[0]).with_suffix("")):
        shutil.copy(ROOT / source, folder / source.name)
    scene = f"-a\nfolder/{Path(SCENES[0]).name}"
    image = folder / Path(SCENES[0]).stem
    out = tmp_path / "out"
    old = os.getcwd()
    os.chdir(tmp_path)
    try:
        first = batch.export_many([scene], out, client)
        assert [r.status for r in first] == ["done"], [r.message for r in first]
        record = json.loads((out / OUTPUTS[0]).with_name(OUTPUTS[0] + ".batch.json").read_text())
        assert str(image) in [source["path"] for source in record["sources"]]
        os.utime(image, ns=(image.stat().st_atime_ns, image.stat().st_mtime_ns + 10**9))
        again = batch.export_many([scene], out, client)
        assert [(r.status, r.reason) for r in again] == \
            [("done", f"source {image} changed since the export")]
    finally:
        os.chdir(old)
