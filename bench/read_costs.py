#!/usr/bin/python3
"""What reads cost through the Python package, side by side in one run:

  - the Python line loop (Scene.read(i) for every line) against the C loop of
    the record routines (open_aviris/read_aviris or open_prism/read_prism, as
    the scene_read program of this folder times them);
  - one band, and three bands, of the radiance through the xarray backend
    against the whole cube, in time and in memory above the open;
  - the whole cube with chunks="auto" (Dask's threads) against an eager load,
    and Dask's chunks of it alone (persisted, not joined into one array), so
    that the table tells the chunk reads from Dask's join.

    PYTHONPATH=build/python /usr/bin/python3 bench/read_costs.py HEADER \\
        [--rounds 3] [--scene-read build/bench/scene_read]

HEADER: any scene, for example one of the two that `build/bench/perf_scenes
DIR` writes (DIR/f160620t01p00r11rdn_b_sc01_ort_img.hdr,
DIR/prm20160118t163646_rdn_ort.hdr).

Each load runs in a process of its own (so that its peak memory is its own),
N rounds interleaved, each measurement after a read of the scene's files
(so that it starts from the page cache); the best time and the smallest
peak of each are kept, and the median time beside the best (the RESULT
line's auto_median_time_ratio compares the medians).
Memory is the peak resident size above the resident size right after the
open.  Prints a table and one RESULT line.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# The loads, each run by a child process: (name, what it does).
LOADS = {
    "eager": "ds.Lt.load()",
    "one_band": "ds.Lt.sel(wavelength=550, method='nearest').load()",
    "three_bands": "ds.Lt.sel(wavelength=[640, 550, 470], method='nearest').load()",
    "auto_chunks": "ds.Lt.load()  # chunks='auto'",
    "auto_unjoined": "ds.Lt.data.persist()  # chunks='auto'",
}


def rss_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def child(header, load):
    """One load in this process; prints its seconds and peak above the open."""
    import xarray as xr

    import vorpa  # noqa: F401  (the engine)

    chunks = "auto" if load.startswith("auto") else None
    ds = xr.open_dataset(header, engine="vorpa", chunks=chunks)
    opened = rss_kb("VmRSS")
    start = time.perf_counter()
    if load == "one_band":
        result = ds.Lt.sel(wavelength=550, method="nearest").load()
    elif load == "three_bands":
        result = ds.Lt.sel(wavelength=[640, 550, 470], method="nearest").load()
    elif load == "auto_unjoined":
        result = ds.Lt.data.persist()  # the chunks, held apart
    else:
        result = ds.Lt.load()
    seconds = time.perf_counter() - start
    peak = rss_kb("VmHWM")
    print(json.dumps({"seconds": seconds, "above_open_mb": (peak - opened) / 1024.0,
                      "result_mb": result.nbytes / 1e6}))


def run_child(header, load):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", load, header],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def warm(header):
    """Reads every file of the scene once, so that each measurement starts
    from the page cache (the loads compare the library's work, not the disk)."""
    import vorpa

    with vorpa.open(header) as scene:
        files = list(scene.files)
    for name in files:
        with open(name, "rb") as f:
            while f.read(1 << 24):
                pass


def python_loop(header):
    """Seconds of Scene.read(i) over every line (the opening apart)."""
    import vorpa

    with vorpa.open(header) as scene:
        start = time.perf_counter()
        for line in range(scene.lines):
            scene.read(line)
        return time.perf_counter() - start, scene.lines


def c_loop(program, header):
    """Seconds of the record routines' loop, as scene_read times them."""
    out = subprocess.run([program, header, "--rounds", "1", "--only", "record"], check=True,
                         capture_output=True, text=True).stdout
    found = re.search(r"record_s=([0-9.]+)", out)
    if not found:
        raise SystemExit(f"{program}: no record_s in its output:\n{out}")
    return float(found.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("header")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scene-read", default=os.path.join(
        HERE, os.pardir, "build", "bench", "scene_read"),
        help="the scene_read program of this folder, built")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args.header, args.child)

    best = {name: {"seconds": float("inf"), "above_open_mb": float("inf")} for name in LOADS}
    loop_py = loop_c = float("inf")
    lines = 0
    for _ in range(args.rounds):
        warm(args.header)
        seconds, lines = python_loop(args.header)
        loop_py = min(loop_py, seconds)
        warm(args.header)
        loop_c = min(loop_c, c_loop(args.scene_read, args.header))
        for name in LOADS:
            warm(args.header)
            got = run_child(args.header, name)
            best[name]["seconds"] = min(best[name]["seconds"], got["seconds"])
            best[name]["above_open_mb"] = min(best[name]["above_open_mb"],
                                              got["above_open_mb"])
            best[name]["result_mb"] = got["result_mb"]
            best[name].setdefault("all", []).append(got["seconds"])

    eager = best["eager"]
    print(f"{os.path.basename(args.header)}: best of {args.rounds} rounds")
    print(f"  line loop   Python {1e6 * loop_py / lines:8.1f} us/line   C record routines "
          f"{1e6 * loop_c / lines:8.1f} us/line   ratio {loop_py / loop_c:.2f}x")
    print(f"  {'load':<13} {'seconds':>9} {'x eager':>8} {'median s':>9} {'MB above open':>14} "
          f"{'x eager':>8} {'result MB':>10}")
    for name, what in LOADS.items():
        b = best[name]
        # The median beside the best: a load into new memory varies from run
        # to run with what the kernel has free (huge pages above all).
        print(f"  {name:<13} {b['seconds']:9.3f} {b['seconds'] / eager['seconds']:8.3f} "
              f"{statistics.median(b['all']):9.3f} "
              f"{b['above_open_mb']:14.1f} {b['above_open_mb'] / eager['above_open_mb']:8.3f} "
              f"{b['result_mb']:10.1f}   {what}")
    print("RESULT read_costs "
          f"loop_ratio={loop_py / loop_c:.3f} "
          f"one_band_time_ratio={best['one_band']['seconds'] / eager['seconds']:.3f} "
          f"one_band_mb={best['one_band']['above_open_mb']:.1f} "
          f"auto_time_ratio={best['auto_chunks']['seconds'] / eager['seconds']:.3f} "
          f"auto_memory_ratio={best['auto_chunks']['above_open_mb'] / eager['above_open_mb']:.3f} "
          f"auto_unjoined_time_ratio={best['auto_unjoined']['seconds'] / eager['seconds']:.3f} "
          "auto_median_time_ratio="
          f"{statistics.median(best['auto_chunks']['all']) / statistics.median(eager['all']):.3f}")


if __name__ == "__main__":
    main()
