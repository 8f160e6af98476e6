#!/usr/bin/python3
"""Maps at the speed of the export: `vorpa ortho` of a whole scene beside its
default export and beside `gdal_translate` of the raw cube to a COG, one band
of the map read back, and `Scene.to_xarray(ortho=True)` beside an eager load
of the swath, all in one run.

    bench/map_bench.py HEADER [--build build] [--rounds 3] [--threads N]

HEADER is a scene's header (an AVIRIS or PRISM header whose image file is the
header's name without ".hdr", as GDAL's ENVI driver opens it); the perf
scenes of the benchmarks serve.  Each round runs every job once, one after
another; a job's time is the median of the rounds and its memory the largest
peak resident size of its process (its own peak, from wait4).  The Python
jobs time the call alone (not the interpreter's start); the outputs go to a
temporary folder that is removed at the end.

Prints one table with the targets beside the figures:
  ortho <= 3x the export and <= 2 GB; one band of the map read in <= 0.5 s;
  to_xarray(ortho=True) <= 3x the eager load and <= 1.6x its result + 300 MB.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

READ_BAND = r"""
import json, sys, time
from osgeo import gdal
t = time.perf_counter()
ds = gdal.Open(sys.argv[1])
band = ds.GetRasterBand(ds.RasterCount // 2 + 1).ReadAsArray()
print(json.dumps({"seconds": time.perf_counter() - t, "bytes": band.nbytes}))
"""

TO_XARRAY = r"""
import json, sys, time
import vorpa
scene = vorpa.open(sys.argv[1])
t = time.perf_counter()
ds = scene.to_xarray(ortho=sys.argv[2] == "ortho")
seconds = time.perf_counter() - t
print(json.dumps({"seconds": seconds,
                  "bytes": sum(v.nbytes for v in ds.variables.values())}))
"""


def run_measured(args, env=None):
    """Seconds, peak resident bytes (wait4) and standard output of a process."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out_bytes = child.stdout.read()
    err_bytes = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), err_bytes.decode().strip()))
    return seconds, usage.ru_maxrss * 1024, out_bytes.decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("header")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=0, help="0: the commands' default")
    a = parser.parse_args()
    vorpa = os.path.join(a.build, "tools", "vorpa", "vorpa")
    image = a.header[:-4] if a.header.endswith(".hdr") else a.header
    threads = ["--threads", str(a.threads)] if a.threads else []
    env = dict(os.environ, PYTHONPATH=os.path.join(a.build, "python"))
    folder = tempfile.mkdtemp(prefix="vorpa-map-bench-")
    times, peaks, extra = {}, {}, {}

    def keep(name, seconds, peak):
        times.setdefault(name, []).append(seconds)
        peaks[name] = max(peaks.get(name, 0), peak)

    try:
        for _ in range(a.rounds):
            out = os.path.join(folder, "map.tif")
            for name, args in (
                    ("export", [vorpa, "export", a.header, "-o", os.path.join(folder, "x.nc"),
                                "--force", "--quiet", *threads]),
                    ("ortho", [vorpa, "ortho", a.header, "-o", out, "--force", "--quiet",
                               *threads]),
                    ("gdal_translate", ["gdal_translate", "-q", "-of", "COG", "-co",
                                        "COMPRESS=DEFLATE", "-co", "NUM_THREADS=ALL_CPUS",
                                        image, os.path.join(folder, "raw.tif")])):
                seconds, peak, _ = run_measured(args)
                keep(name, seconds, peak)
            _, peak, text = run_measured([sys.executable, "-c", READ_BAND, out], env)
            keep("one band of the map", json.loads(text)["seconds"], peak)
            for mode in ("eager", "ortho"):
                _, peak, text = run_measured([sys.executable, "-c", TO_XARRAY, a.header, mode],
                                             env)
                result = json.loads(text)
                name = "to_xarray()" if mode == "eager" else "to_xarray(ortho=True)"
                keep(name, result["seconds"], peak)
                extra[name] = result["bytes"]
            for f in os.listdir(folder):
                os.remove(os.path.join(folder, f))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    t = {name: statistics.median(v) for name, v in times.items()}
    print("%s, %d rounds (median time, largest peak)" % (os.path.basename(a.header), a.rounds))
    print("%-24s %9s %9s" % ("job", "seconds", "peak MB"))
    for name in times:
        print("%-24s %9.3f %9.0f" % (name, t[name], peaks[name] / 1e6))
    mapped, eager = "to_xarray(ortho=True)", "to_xarray()"
    budget = 1.6 * extra[mapped] + 300e6
    print()
    print("ortho / export          %6.2fx   (target <= 3x)" % (t["ortho"] / t["export"]))
    print("ortho / gdal_translate  %6.2fx" % (t["ortho"] / t["gdal_translate"]))
    print("ortho peak              %6.0f MB (target <= 2000 MB)" % (peaks["ortho"] / 1e6))
    print("one band of the map     %6.3f s  (target <= 0.5 s)" % t["one band of the map"])
    print("ortho=True / eager      %6.2fx   (target <= 3x)" % (t[mapped] / t[eager]))
    print("ortho=True peak         %6.0f MB (target <= 1.6 x %.0f MB + 300 MB = %.0f MB)" %
          (peaks[mapped] / 1e6, extra[mapped] / 1e6, budget / 1e6))


if __name__ == "__main__":
    main()
