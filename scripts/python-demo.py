"""Opens every bundled sample scene with the Python package and prints one
line about each: what `make demo` shows of the package.  Run from the
project root (the bundled descriptor names its files relative to it)."""
import sys

import numpy as np
import xarray as xr

import vorpa

SCENES = sys.argv[1:] or [
    "samples/prism/prm20160118t163646_rdn_ort.hdr",
    "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
    "samples/aviris/f100517t01p00r11rdn_b_preproc.txt",
]

for path in SCENES:
    with xr.open_dataset(path, engine="vorpa", chunks={}) as ds:  # the preferred chunks
        green = ds.Lt.sel(wavelength=550, method="nearest")
        crs = f"EPSG:{ds.spatial_ref.attrs['epsg_code'][5:]}" if "spatial_ref" in ds else "no map"
        print(f"{ds.instrument:6s} {ds.sizes['number_of_lines']} x {ds.sizes['pixels_per_line']} x "
              f"{ds.sizes['wavelength']}  {ds.time_coverage_start}  {crs:10s}  "
              f"lat {float(ds.lat.min()):.4f} to {float(ds.lat.max()):.4f}  "
              f"mean L({float(green.wavelength):.1f} nm) {float(green.mean()):.3f}  {path}")
