"""Batch export on Dask: the bundled scenes and a bad header on a local cluster
of two worker processes, a rerun that skips, scenes that share a name, and a
worker killed in the middle of an export.

Run from anywhere with the package on PYTHONPATH; the `vorpa` command is the
one vorpa.batch finds (VORPA_COMMAND, the build tree, PATH).  The scenes are
given relative to the repository root and exported from there, because the
bundled descriptor names its files relative to the working directory.
"""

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
    """What `vorpa export` writes and says for one scene, run on its own."""
    run = subprocess.run([command, "export", scene, "-o", str(out)], cwd=cwd,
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


def assert_no_temporaries(folder):
    leftovers = [p.name for p in Path(folder).iterdir() if p.name.startswith(".")]
    assert leftovers == []


def run_batch(args, **kwargs):
    env = dict(os.environ)
    package_root = str(Path(batch.__file__).resolve().parents[1])
    env["PYTHONPATH"] = os.pathsep.join([package_root] + env.get("PYTHONPATH", "").split(os.pathsep))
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
    assert sorted(p.name for p in out.iterdir()) == sorted(OUTPUTS)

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
    assert "vorpa.batch: " not in second.stderr
    for name in OUTPUTS:
        after = (out / name).stat()
        assert (after.st_ino, after.st_mtime_ns) == (before[name].st_ino, before[name].st_mtime_ns)


def test_scenes_sharing_a_name_and_a_list_file(tmp_path, vorpa_command, client):
    # The bundled PRISM scene copied into a/ and linked into b/: three scenes
    # of one name (a link is a scene of its own), one of them listed twice.
    header = Path(SCENES[0])
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        for source in (header, header.with_suffix("")):
            if folder == "a":
                shutil.copy(source, tmp_path / folder / source.name)
            else:
                (tmp_path / folder / source.name).symlink_to(ROOT / source)
    listing = tmp_path / "list.txt"
    listing.write_text(f"# three scenes named alike, one listed twice\n{tmp_path}/a/{header.name}\n"
                       f"\n{tmp_path}/b/{header.name}\n{tmp_path}/a/../a/{header.name}\n")
    out = tmp_path / "out"

    records = batch.export_many([f"@{listing}", SCENES[0]], out, client)

    assert [r.status for r in records] == ["done"] * 3
    names = [Path(r.outputs[0]).name for r in records]
    assert names == ["a_prm20160118t163646_rdn_ort.nc", "b_prm20160118t163646_rdn_ort.nc",
                     "prism_prm20160118t163646_rdn_ort.nc"]
    assert all("3 scenes are named prm20160118t163646_rdn_ort" in r.note for r in records)
    for record in records:
        reference = tmp_path / "reference.nc"
        reference.unlink(missing_ok=True)
        assert export_alone(vorpa_command, record.scene, reference)[0] == 0
        assert_same_export(record.outputs[0], reference)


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
                                                "_quality.hdr"))
        for path in record.outputs:
            written = Path(path).read_bytes()
            assert written == (reference.parent / Path(path).name).read_bytes(), path
        assert record.bytes == sum(os.path.getsize(p) for p in record.outputs)
    assert len(list(out.iterdir())) == 24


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
    with pytest.raises(ValueError, match="dem goes with format='envi'"):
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
            if any(p.name.startswith("." + slow_output + ".") for p in out.iterdir()):
                for pid, parent, argv in processes():
                    if argv[1:3] == ["export", slow] and parent in workers_before:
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
    assert sorted(p.name for p in out.iterdir()) == sorted(OUTPUTS + [slow_output])
    # The export of the killed worker ended with it, and took its temporary
    # file away.
    assert not running(killed["export"])
    assert_no_temporaries(out)
    # The nanny started a new worker in place of the killed one.
    client.wait_for_workers(2, timeout=30)
    workers_after = set(client.run(os.getpid).values())
    assert killed["worker"] not in workers_after and len(workers_after) == 2
