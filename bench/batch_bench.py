#!/usr/bin/python3
"""Speed-up of vorpa.batch with the number of worker processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/batch_bench.py
        [--copies N] [--workers 1,2,4,8] [--scene generated|aviris DIR] [--lines A:B]
        [--rounds R] [--scratch DIR]

Writes N copies of one scene (different scene names, one shared image) and
exports all of them with vorpa.batch.export_many on local clusters of 1, 2,
4, 8 workers, one thread each.  The time counted is that of export_many on a
running cluster (the cluster's start is not counted); each worker count runs
R rounds and keeps the best.  Prints the time, scenes per second and the
speed-up over one worker, against the target of 0.8 x workers, and the
machine's load average before and after (the scaling is only as good as the
free cores and the disk).  One export keeps more than one core busy even
with one compressing thread (its reading and its writing overlap), so N
workers need more than N free cores.

Scenes:
- generated (default): a PRISM scene made from the bundled one, tiled to
  360 pixels x 2000 lines x 30 bands with a little seeded noise (about two
  seconds of export, 67 MB of output);
- aviris DIR: the AVIRIS scene of DIR (its header, image, observation files,
  ephemeris and gains, linked under N flight names), with --lines to keep
  each export short.

Outputs go to a scratch folder (default: a new folder under the system's
temporary folder), removed after each run.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))  # when run without PYTHONPATH

from vorpa import batch  # noqa: E402

PRISM_SAMPLE = ROOT / "samples/prism/prm20160118t163646_rdn_ort.hdr"


def generated_scenes(folder: Path, copies: int):
    """N PRISM headers prm20160118t1700SS_rdn_ort.hdr over one tiled image."""
    image = np.fromfile(PRISM_SAMPLE.with_suffix(""), dtype="<f4").reshape(40, 30, 36)
    lines, tiles = 2000, 10
    big = np.tile(image, (lines // 40, 1, tiles))
    noise = np.random.default_rng(1).normal(1.0, 0.01, big.shape).astype("<f4")
    shared = folder / "shared_rdn_ort"
    (big * noise).astype("<f4").tofile(shared)
    text = PRISM_SAMPLE.read_text()
    text = re.sub(r"(?m)^lines\s*=.*$", f"lines = {lines}", text)
    text = re.sub(r"(?m)^samples\s*=.*$", f"samples = {36 * tiles}", text)
    text = re.sub(r"(?m)^EndTime\s*=.*$", "EndTime = 1730", text)
    scenes = []
    for k in range(copies):
        name = f"prm20160118t17{k // 60:02d}{k % 60:02d}"
        os.symlink(shared, folder / f"{name}_rdn_ort")
        (folder / f"{name}_rdn_ort.hdr").write_text(text)
        scenes.append(str(folder / f"{name}_rdn_ort.hdr"))
    return scenes


def aviris_scenes(source: Path, folder: Path, copies: int):
    """The AVIRIS scene of `source` linked under N flight names f......t01p00rNN."""
    headers = sorted(source.glob("f*_sc01_ort_img.hdr"))
    if not headers:
        sys.exit(f"batch_bench: no AVIRIS header f*_sc01_ort_img.hdr in {source}")
    base = headers[0].name[: headers[0].name.index("_sc01")]  # f160620t01p00r11rdn_b
    files = [p for p in source.iterdir() if p.name.startswith(base)]
    scenes = []
    for k in range(copies):
        name = re.sub(r"r\d\d", f"r{k % 100:02d}", base, count=1)
        if k >= 100:
            name = name.replace("p00", f"p{k // 100:02d}", 1)
        for path in files:
            os.symlink(path.resolve(), folder / path.name.replace(base, name, 1))
        scenes.append(str(folder / (name + "_sc01_ort_img.hdr")))
    return scenes


def run(scenes, workers, scratch: Path, lines, command, rounds):
    from distributed import Client, LocalCluster

    best = None
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        client.wait_for_workers(workers)
        for _ in range(rounds):
            out = scratch / f"out{workers}"
            start = time.monotonic()
            records = batch.export_many(scenes, out, client, lines=lines, command=command)
            elapsed = time.monotonic() - start
            failed = [r for r in records if r.status != "done"]
            if failed:
                sys.exit(f"batch_bench: {failed[0].scene}: {failed[0].status} {failed[0].message}")
            size = sum(r.bytes for r in records)
            shutil.rmtree(out)
            best = elapsed if best is None else min(best, elapsed)
    return best, size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=16)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--scene", nargs="+", default=["generated"],
                        metavar="generated|aviris DIR")
    parser.add_argument("--lines", help="lines A:B of each scene (default: all)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--scratch", help="folder for the scenes and outputs")
    options = parser.parse_args()
    counts = [int(w) for w in options.workers.split(",")]
    command = batch.locate_command()

    scratch = Path(tempfile.mkdtemp(prefix="vorpa_batch_bench_", dir=options.scratch))
    try:
        scenes_dir = scratch / "scenes"
        scenes_dir.mkdir()
        if options.scene[0] == "generated":
            scenes = generated_scenes(scenes_dir, options.copies)
        elif options.scene[0] == "aviris" and len(options.scene) == 2:
            scenes = aviris_scenes(Path(options.scene[1]), scenes_dir, options.copies)
        else:
            parser.error("--scene is 'generated' or 'aviris DIR'")
        cores = os.cpu_count()
        print(f"{len(scenes)} scenes ({options.scene[0]}, lines {options.lines or 'all'}), "
              f"{cores} cores, load average {os.getloadavg()[0]:.1f} before", flush=True)
        print(f"{'workers':>7}  {'seconds':>8}  {'scenes/s':>8}  {'MB/s out':>8}  "
              f"{'speed-up':>8}  {'target':>6}", flush=True)
        base = None
        for workers in counts:
            seconds, size = run(scenes, workers, scratch, options.lines, command, options.rounds)
            base = base if base is not None else seconds * counts[0]
            speedup = base / seconds
            target = 0.8 * workers
            mark = "ok" if speedup >= target else "below"
            print(f"{workers:>7}  {seconds:>8.2f}  {len(scenes) / seconds:>8.2f}  "
                  f"{size / seconds / 1e6:>8.1f}  {speedup:>7.2f}x  {target:>5.1f}x {mark}",
                  flush=True)
        print(f"load average {os.getloadavg()[0]:.1f} after")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
