#!/usr/bin/python3
"""Times the whole-scene jobs of the `vorpa` command on 1, 2, 4 and 8 threads
beside one single-thread read of the same scene.

    bench/whole_scene_jobs.py --data DIR [--build build] [--rounds 3]
                              [--threads 1,2,4,8] [--plot OUT.png] [--json OUT.json]

DIR holds the perf scenes (`build/bench/perf_scenes DIR` writes them: an
AVIRIS scene of 2000 lines x 677 pixels x 224 bands and a PRISM scene of
1000 x 1000 x 285).  The single-thread read is the build's
bench/scene_read with --only record: every line through the library's line
readers on one thread.  The jobs are `vorpa export` (default NetCDF, deflate
1), `--format envi`, `--layout emit`, `--deflate 0`, and `vorpa quicklook`;
beside `--deflate 0`, `dd` writes the same number of bytes.  Every run is
preceded by `sync`, the runs of a round are interleaved (every job and
thread count, then the next round), and the best of the rounds is kept.  The
outputs go to a temporary folder that is removed at the end.

Prints one table per scene: seconds and the ratio to the single-thread read,
and the speed-up against one thread; --plot draws the speed-up against the
threads (matplotlib).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SCENES = {
    "AVIRIS": "f160620t01p00r11rdn_b_sc01_ort_img.hdr",
    "PRISM": "prm20160118t163646_rdn_ort.hdr",
}

JOBS = {
    "export": ["export", "{scene}", "-o", "{out}/x.nc"],
    "export --format envi": ["export", "{scene}", "--format", "envi", "-o", "{out}/x"],
    "export --layout emit": ["export", "{scene}", "--layout", "emit", "-o", "{out}/x.nc"],
    "export --deflate 0": ["export", "{scene}", "--deflate", "0", "-o", "{out}/x.nc"],
    "quicklook": ["quicklook", "{scene}", "-o", "{out}/x.png"],
}


def read_seconds(scene_read, scene):
    """One single-thread read of every line through the line readers."""
    subprocess.run(["sync"], check=True)
    out = subprocess.run([scene_read, scene, "--only", "record", "--rounds", "1"],
                         capture_output=True, text=True, check=True).stdout
    return float(re.search(r"record_s=([0-9.]+)", out).group(1))


def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def job_seconds(vorpa, args, scene, threads, out):
    clear(out)
    argv = [vorpa] + [a.format(scene=scene, out=out) for a in args]
    argv += ["--threads", str(threads)]
    if argv[1] == "export":
        argv += ["--quiet", "--force"]
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    seconds = time.perf_counter() - start
    size = sum(os.path.getsize(os.path.join(out, f)) for f in os.listdir(out))
    return seconds, size


def dd_seconds(size, out):
    clear(out)
    subprocess.run(["sync"], check=True)
    start = time.perf_counter()
    subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(out, "dd"), "bs=1M",
                    "count=%d" % max(1, round(size / (1 << 20)))],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", required=True, help="folder of the perf scenes")
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--scenes", default="AVIRIS,PRISM")
    ap.add_argument("--jobs", default=",".join(JOBS))
    ap.add_argument("--plot", help="PNG of the speed-up against the threads")
    ap.add_argument("--json", help="the timings as JSON")
    options = ap.parse_args()
    threads = [int(t) for t in options.threads.split(",")]
    vorpa = os.path.join(options.build, "tools", "vorpa", "vorpa")
    jobs = [j for j in options.jobs.split(",")]
    scenes = {k: os.path.join(options.data, SCENES[k]) for k in options.scenes.split(",")}
    folder = tempfile.mkdtemp(prefix="vorpa-jobs-")
    out = os.path.join(folder, "out")
    os.mkdir(out)
    try:
        scene_read = os.path.join(options.build, "bench", "scene_read")
        best = {}  # (scene, what, threads) -> seconds
        sizes = {}

        def keep(key, seconds):
            best[key] = min(best.get(key, float("inf")), seconds)

        for r in range(options.rounds):
            for name, scene in scenes.items():
                keep((name, "read", 1), read_seconds(scene_read, scene))
                for job in jobs:
                    for t in threads:
                        seconds, size = job_seconds(vorpa, JOBS[job], scene, t, out)
                        keep((name, job, t), seconds)
                        sizes[(name, job)] = size
                    if job == "export --deflate 0":
                        keep((name, "dd", 1), dd_seconds(sizes[(name, job)], out))
            print("round %d of %d done" % (r + 1, options.rounds), file=sys.stderr)

        results = {}
        for name in scenes:
            read = best[(name, "read", 1)]
            print("\n%s: one single-thread read %.3f s (line readers)" % (name, read))
            print("%-22s %s" % ("job", "  ".join("%6d thr" % t for t in threads)))
            for job in jobs:
                row = [best[(name, job, t)] for t in threads]
                print("%-22s %s   (s)" % (job, "  ".join("%8.3f s" % s for s in row)))
                print("%-22s %s   (x the read)" % ("", "  ".join("%9.2fx" % (s / read)
                                                                for s in row)))
                print("%-22s %s   (speed-up)" % ("", "  ".join("%9.2fx" % (row[0] / s)
                                                              for s in row)))
                results.setdefault(name, {})[job] = {
                    "seconds": dict(zip(threads, row)), "bytes": sizes[(name, job)]}
            if (name, "dd", 1) in best:
                size = sizes[(name, "export --deflate 0")]
                print("dd of the --deflate 0 file's %.0f MB: %.3f s; the export on %d threads "
                      "%.2fx dd" % (size / 1e6, best[(name, "dd", 1)], threads[-1],
                                    best[(name, "export --deflate 0", threads[-1])] /
                                    best[(name, "dd", 1)]))
                results[name]["dd"] = best[(name, "dd", 1)]
            results[name]["read"] = read
        if options.json:
            with open(options.json, "w") as f:
                json.dump(results, f, indent=1)
        if options.plot:
            plot(results, threads, jobs, options.plot)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def plot(results, threads, jobs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(results), figsize=(5 * len(results), 4), squeeze=False)
    for ax, (name, r) in zip(axes[0], results.items()):
        for job in jobs:
            s = r[job]["seconds"]
            ax.plot(threads, [s[threads[0]] / s[t] for t in threads], marker="o", label=job)
        ax.plot(threads, threads, color="grey", linestyle=":", label="ideal")
        ax.set_title("%s perf scene" % name)
        ax.set_xlabel("threads (--threads)")
        ax.set_ylabel("speed-up against one thread")
        ax.set_xticks(threads)
        ax.grid(alpha=0.3)
    axes[0][0].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=80)


if __name__ == "__main__":
    main()
