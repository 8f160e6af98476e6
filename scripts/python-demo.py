"""Opens every bundled sample scene with the Python package and prints one
line about each: what `make demo` shows of the package.  Run from the
project root (the bundled descriptor names its files relative to it)."""
import sys

import numpy as np

import vorpa

SCENES = sys.argv[1:] or [
    "samples/prism/prm20160118t163646_rdn_ort.hdr",
    "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
    "samples/aviris/f100517t01p00r11rdn_b_preproc.txt",
]

for path in SCENES:
    with vorpa.open(path) as scene:
        ds = scene.to_xarray()
        green = ds.radiance.sel(wavelength=550, method="nearest")
        print(f"{scene.instrument:6s} {scene.lines} x {scene.pixels} x {scene.bands}  "
              f"{np.datetime_as_string(scene.start_time, unit='s')}Z  "
              f"lat {float(ds.lat.min()):.4f} to {float(ds.lat.max()):.4f}  "
              f"mean L({float(green.wavelength):.1f} nm) {float(green.mean()):.3f}  "
              f"{path}")
