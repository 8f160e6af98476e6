#!/usr/bin/python3
"""Seconds of xr.open_dataset(HEADER, engine="vorpa", chunks=...).load(): the
whole scene read through the xarray backend by Dask's threaded scheduler on
N threads (every variable: radiance, geometry, times, quality).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_backend_bench.py HEADER \\
        [--threads 8] [--chunk 250] [--repeat 3]

Prints one RESULT line with the best of the passes (opening included), in
seconds and lines per second, to set beside one thread reading every line
through the line readers (build/bench/scene_read HEADER --only record).
"""
import argparse
import time

import dask
import xarray as xr

import vorpa


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("header")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--chunk", type=int, default=250, help="lines per Dask chunk")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--radiance-only", action="store_true", help="load Lt alone")
    args = parser.parse_args()

    vorpa.set_threads(args.threads)
    best = float("inf")
    with dask.config.set(scheduler="threads", num_workers=args.threads):
        for _ in range(args.repeat):
            start = time.perf_counter()
            with xr.open_dataset(args.header, engine="vorpa",
                                 chunks={"number_of_lines": args.chunk}) as ds:
                lines = ds.sizes["number_of_lines"]
                (ds.Lt if args.radiance_only else ds).load()
            best = min(best, time.perf_counter() - start)
    print(f"RESULT python_backend threads={args.threads} chunk={args.chunk} lines={lines} "
          f"s={best:.3f} lines_per_s={lines / best:.1f}")


if __name__ == "__main__":
    main()
