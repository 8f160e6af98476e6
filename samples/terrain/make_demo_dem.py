#!/usr/bin/python3
"""Writes demo_dem.tif, the small terrain model `make demo` exports the PRISM
sample with: 1 arc-second cells (about 30 m, as SRTM's) on WGS84 longitude
and latitude around the sample (120.456 W, 37.592 N), a hill on a slope, in
metres.  Run again to make the same file:  python3 make_demo_dem.py"""

import os

import numpy as np
from osgeo import gdal, osr

CELLS = 72
STEP = 1.0 / 3600.0
WEST, NORTH = -120.4657, 37.6020


def main():
    gdal.UseExceptions()
    lon = WEST + STEP * (np.arange(CELLS) + 0.5)
    lat = NORTH - STEP * (np.arange(CELLS) + 0.5)
    x, y = np.meshgrid((lon - lon.mean()) * 88000.0, (lat - lat.mean()) * 111000.0)
    hill = 180.0 * np.exp(-((x - 120.0) ** 2 + (y + 60.0) ** 2) / (2 * 350.0 ** 2))
    z = 420.0 + 0.04 * x - 0.03 * y + hill
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_dem.tif")
    ds = gdal.GetDriverByName("GTiff").Create(path, CELLS, CELLS, 1, gdal.GDT_Float32,
                                              ["COMPRESS=DEFLATE", "PREDICTOR=3"])
    ds.SetGeoTransform((WEST, STEP, 0.0, NORTH, 0.0, -STEP))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(z.astype(np.float32))
    ds.GetRasterBand(1).SetNoDataValue(-32768.0)
    ds = None


if __name__ == "__main__":
    main()
