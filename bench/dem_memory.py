#!/usr/bin/python3
"""Peak memory of `vorpa export --dem` by the cell size of the terrain model.

    /usr/bin/python3 bench/dem_memory.py SCENE [--vorpa PATH] [--cells 1,0.01] [--runs N]
                                          [--format envi|emit]

SCENE is any scene header or descriptor (the perf AVIRIS scene that
`bench/perf_scenes DIR` writes, say).  For
each cell size (metres) a terrain model is made over the scene's corners, in
longitude and latitude: a virtual raster (GDAL's VRT) that enlarges a small
GeoTIFF of smooth hills to the whole extent, so that a model of 1 cm cells
over a 30 km scene costs nothing on disk and every window of it can be read.
The scene is then exported with that model (and once without one) and the
peak resident memory of the command (its maximum RSS, from wait4) and its
time are printed, the best of N runs.  The terrain model's share is what it
adds to the run without one; it stays bounded by the tiles the command keeps,
whatever the cell size.

Needs Python's GDAL bindings (python3-gdal) and numpy.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, osr

METRES_PER_DEGREE = 6378137.0 * math.pi / 180.0


def corners(vorpa, scene):
    text = subprocess.run([vorpa, "info", "--", scene], capture_output=True, text=True,
                          check=True).stdout
    points = [tuple(map(float, m)) for m in
              re.findall(r"(?m)^  \w+ line, \w+ pixel\s+(\S+)\s+(\S+)$", text)]
    if len(points) != 4:
        sys.exit(f"dem_memory: vorpa info {scene} gave no corners")
    return points


def make_model(folder, points, cell_m):
    """A VRT of `cell_m` metre cells (in degrees) over the corners, plus 5 %."""
    lons, lats = [p[0] for p in points], [p[1] for p in points]
    pad_lon, pad_lat = 0.05 * (max(lons) - min(lons)), 0.05 * (max(lats) - min(lats))
    west, east = min(lons) - pad_lon, max(lons) + pad_lon
    south, north = min(lats) - pad_lat, max(lats) + pad_lat
    dlat = cell_m / METRES_PER_DEGREE
    dlon = dlat / math.cos(math.radians(0.5 * (south + north)))
    width, height = math.ceil((east - west) / dlon), math.ceil((north - south) / dlat)
    if max(width, height) >= 2**31:
        sys.exit(f"dem_memory: {cell_m} m cells make a model of {width} x {height}")
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    small = os.path.join(folder, "hills.tif")
    if not os.path.exists(small):
        n = 256
        y, x = np.mgrid[0:n, 0:n] / n
        hills = (1200 + 300 * np.sin(6 * x) * np.cos(5 * y)).astype(np.float32)
        ds = gdal.GetDriverByName("GTiff").Create(small, n, n, 1, gdal.GDT_Float32)
        ds.GetRasterBand(1).WriteArray(hills)
        ds = None
    vrt = os.path.join(folder, f"model_{cell_m:g}m.vrt")
    with open(vrt, "w") as stream:
        stream.write(f"""<VRTDataset rasterXSize="{width}" rasterYSize="{height}">
  <SRS>{srs.ExportToWkt()}</SRS>
  <GeoTransform>{west!r}, {dlon!r}, 0, {north!r}, 0, {-dlat!r}</GeoTransform>
  <VRTRasterBand dataType="Float32" band="1">
    <SimpleSource>
      <SourceFilename relativeToVRT="1">hills.tif</SourceFilename>
      <SourceBand>1</SourceBand>
      <SrcRect xOff="0" yOff="0" xSize="256" ySize="256"/>
      <DstRect xOff="0" yOff="0" xSize="{width}" ySize="{height}"/>
    </SimpleSource>
  </VRTRasterBand>
</VRTDataset>
""")
    return vrt, width, height


def measure(argv):
    """(peak RSS in MB, seconds, exit status) of one run."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss / 1024.0, seconds, process.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("scene")
    parser.add_argument("--vorpa", default=os.environ.get("VORPA_COMMAND", "build/tools/vorpa/vorpa"))
    parser.add_argument("--cells", default="1,0.01", help="cell sizes in metres")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--format", choices=("envi", "emit"), default="envi")
    args = parser.parse_args()
    points = corners(args.vorpa, args.scene)
    with tempfile.TemporaryDirectory(prefix="vorpa-dem-memory-") as folder:
        out = os.path.join(folder, "out")
        shape = ["--format", "envi", "-o", out] if args.format == "envi" else \
            ["--layout", "emit", "-o", out + ".nc"]
        cases = [("no model", None, "")]
        for text in args.cells.split(","):
            cell = float(text)
            vrt, width, height = make_model(folder, points, cell)
            cases.append((f"{cell:g} m model", vrt, f"{width} x {height} cells"))
        print(f"{'terrain':<16} {'model':<26} {'peak RSS':>10} {'time':>9}")
        for label, model, size in cases:
            argv = [args.vorpa, "export", *shape, "--force", "--quiet"]
            if model is None:
                argv += ["--elevation", "1200"]
            else:
                argv += ["--dem", model]
            argv += ["--", args.scene]
            best = None
            for _ in range(args.runs):
                rss, seconds, status = measure(argv)
                if status != 0:
                    sys.exit(f"dem_memory: {' '.join(argv)} exited with {status}")
                best = (rss, seconds) if best is None else (min(best[0], rss), min(best[1], seconds))
            print(f"{label:<16} {size:<26} {best[0]:>7.0f} MB {best[1]:>7.2f} s", flush=True)


if __name__ == "__main__":
    main()
