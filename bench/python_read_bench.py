#!/usr/bin/python3
"""Lines per second of the Python package reading a whole scene: every line
through scene.read in a loop, the copies into new numpy arrays included.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_read_bench.py HEADER [--repeat N]

Prints one RESULT line (the best of N passes; opening timed apart), to set
beside the C loop of the line readers on the same CPU:

    taskset -c 3 build/bench/scene_read HEADER --only record --rounds 3
    taskset -c 3 /usr/bin/python3 bench/python_read_bench.py HEADER --repeat 3
"""
import argparse
import time

import vorpa


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("header")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    start = time.perf_counter()
    scene = vorpa.open(args.header)
    opened = time.perf_counter() - start
    best = float("inf")
    with scene:
        for _ in range(args.repeat):
            start = time.perf_counter()
            for line in range(scene.lines):
                scene.read(line)
            best = min(best, time.perf_counter() - start)
    print(f"RESULT python_read {scene.instrument.lower()} lines={scene.lines} "
          f"lines_per_s={scene.lines / best:.1f} us_per_line={1e6 * best / scene.lines:.2f} "
          f"open_s={opened:.3f}")


if __name__ == "__main__":
    main()
