"""The default (CF) export checked against the rules of the CF conventions
that apply to it.  Debian packages no CF checker, so the rules are checked
here: the attribute types, the standard names against the standard-name
table's canonical units (converted with udunits2), fill and valid ranges of
the variable's type, flags, coordinates, and the global attributes."""

import os
import re
import shutil
import subprocess

import numpy as np
import pytest

CLI = os.environ.get("VORPA_CLI")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENES = ["samples/prism/prm20160118t163646_rdn_ort.hdr",
          "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr",
          "samples/aviris/f100517t01p00r11rdn_b_preproc.txt"]

pytestmark = pytest.mark.skipif(CLI is None or shutil.which("udunits2") is None,
                                reason="needs the built command and udunits2")

# The names of CF's standard-name table (version 84) the export uses, with
# their canonical units.
STANDARD_NAMES = {
    "time": "s",
    "longitude": "degree_east",
    "latitude": "degree_north",
    "altitude": "m",
    "projection_x_coordinate": "m",
    "projection_y_coordinate": "m",
    "sensor_zenith_angle": "degree",
    "sensor_azimuth_angle": "degree",
    "solar_zenith_angle": "degree",
    "solar_azimuth_angle": "degree",
    "radiation_wavelength": "m",
    "upwelling_radiance_per_unit_wavelength_in_air": "W m-2 m-1 sr-1",
}


def convertible(units, canonical):
    if " since " in units:
        units = units.split(" since ")[0]
    r = subprocess.run(["udunits2", "-H", units, "-W", canonical], capture_output=True,
                       text=True, stdin=subprocess.DEVNULL)
    return "=" in r.stdout and "not convertible" not in r.stderr


def problems(path):
    import netCDF4

    found = []
    with netCDF4.Dataset(path) as nc:
        g = {k: nc.getncattr(k) for k in nc.ncattrs()}
        if g.get("Conventions") != "CF-1.8":
            found.append("Conventions is not CF-1.8")
        for k in ("title", "institution", "source", "history", "comment"):
            if not isinstance(g.get(k), str) or not g[k]:
                found.append("global %s is missing or not text" % k)
        for name, v in nc.variables.items():
            a = {k: v.getncattr(k) for k in v.ncattrs()}
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
                found.append("%s: not a CF name" % name)
            for k in ("units", "long_name", "standard_name", "comment", "coordinates",
                      "flag_meanings", "positive", "calendar"):
                if k in a and not isinstance(a[k], str):
                    found.append("%s:%s is not text" % (name, k))
            # A grid mapping (a CRS) and flags carry no units.
            if "units" not in a and "flag_meanings" not in a and "grid_mapping_name" not in a:
                found.append("%s has no units" % name)
            sn = a.get("standard_name")
            if sn is not None:
                if sn not in STANDARD_NAMES:
                    found.append("%s: %s is not a standard name" % (name, sn))
                elif not convertible(a.get("units", ""), STANDARD_NAMES[sn]):
                    found.append("%s: units %r are not those of %s" % (name, a.get("units"), sn))
            for k in ("_FillValue", "valid_range", "valid_min", "valid_max", "flag_masks"):
                if k in a and np.asarray(a[k]).dtype != v.dtype:
                    found.append("%s:%s is %s, not the variable's %s" %
                                 (name, k, np.asarray(a[k]).dtype, v.dtype))
            if "valid_range" in a and (np.size(a["valid_range"]) != 2 or
                                       a["valid_range"][0] > a["valid_range"][1]):
                found.append("%s: valid_range is not [min, max]" % name)
            if "flag_masks" in a or "flag_meanings" in a:
                words = a.get("flag_meanings", "").split()
                if len(words) != np.size(a.get("flag_masks", [])):
                    found.append("%s: flag_masks and flag_meanings differ in count" % name)
                if not all(re.fullmatch(r"[A-Za-z0-9_.+\-@]+", w) for w in words):
                    found.append("%s: a flag meaning is not one word" % name)
            for c in a.get("coordinates", "").split():
                if c not in nc.variables:
                    found.append("%s: coordinate %s is no variable" % (name, c))
                elif not set(nc.variables[c].dimensions) <= set(v.dimensions):
                    found.append("%s: coordinate %s spans other dimensions" % (name, c))
            if "positive" in a and a["positive"] not in ("up", "down"):
                found.append("%s: positive is neither up nor down" % name)
            if name in nc.dimensions and v.dimensions != (name,):
                found.append("%s: a coordinate variable of other dimensions" % name)
        t = nc.variables.get("time")
        if t is None or not re.fullmatch(r"seconds since \d{4}-\d\d-\d\d[ T].*", t.units):
            found.append("time has no CF time units")
        if "azimuth" not in g.get("comment", "") or "clockwise from north" not in g["comment"]:
            found.append("the comment does not say from where azimuths are measured")
    return found


@pytest.mark.parametrize("scene", SCENES, ids=["prism", "aviris-obs", "aviris-nav"])
def test_default_export_follows_cf(tmp_path, scene):
    out = str(tmp_path / "scene.nc")
    r = subprocess.run([CLI, "export", scene, "-o", out, "--quiet"], cwd=ROOT,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert problems(out) == []

    import netCDF4

    with netCDF4.Dataset(out) as nc:
        assert nc["Lt"].standard_name == "upwelling_radiance_per_unit_wavelength_in_air"
        assert nc["altitude"].standard_name == "altitude" and nc["altitude"].positive == "up"
        for name in ("sensor_azimuth", "solar_azimuth"):
            a = nc[name][...]
            valid = a.compressed() if np.ma.isMaskedArray(a) else a[a > -9999]
            assert valid.min() >= 0.0 and valid.max() < 360.0, name


def test_the_checker_finds_faults(tmp_path):
    """The checks can fail: a file with the usual faults."""
    # Written from CDL with ncgen: netCDF4-python would cast the attributes
    # to the variable's type.
    cdl = tmp_path / "bad.cdl"
    cdl.write_text("""netcdf bad {
dimensions:
  x = 2 ;
variables:
  float Lt(x) ;
    Lt:standard_name = "radiance_of_things" ;
    Lt:units = "m" ;
    Lt:valid_range = 1., 0. ;
    Lt:coordinates = "lon" ;
  ubyte q(x) ;
    q:flag_masks = 1UB, 2UB ;
    q:flag_meanings = "one" ;
// global attributes:
  :Conventions = "CF-1.6" ;
}
""")
    path = str(tmp_path / "bad.nc")
    subprocess.run(["ncgen", "-4", "-o", path, str(cdl)], check=True)
    found = "\n".join(problems(path))
    for fault in ("Conventions", "global title", "radiance_of_things",
                  "valid_range is float64",
                  "valid_range is not", "coordinate lon", "differ in count", "time has no",
                  "comment does not say"):
        assert fault in found, fault


@pytest.mark.parametrize("scene", SCENES[:2])
def test_gdal_and_rioxarray_place_the_radiance(tmp_path, scene):
    """GDAL (and rioxarray, which reads through it) take a variable's last
    two dimensions as rows and columns: the radiance shows lines x pixels
    with a band a wavelength, on the scene's grid."""
    import netCDF4
    from osgeo import gdal
    import rioxarray

    out = str(tmp_path / "scene.nc")
    r = subprocess.run([CLI, "export", scene, "-o", out, "--quiet"], cwd=ROOT,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    with netCDF4.Dataset(out) as nc:
        lt = nc["Lt"]
        assert lt.dimensions == ("wavelength", "number_of_lines", "pixels_per_line")
        bands, lines, pixels = lt.shape
        values = np.asarray(lt[...])
        wave = nc["wavelength"][...]
        crs_gt = [float(v) for v in nc["spatial_ref"].GeoTransform.split()]
        epsg = int(re.findall(r'AUTHORITY\["EPSG","(\d+)"\]', nc["spatial_ref"].crs_wkt)[-1])
    gdal.UseExceptions()
    ds = gdal.Open('NETCDF:"%s":Lt' % out)
    assert (ds.RasterXSize, ds.RasterYSize, ds.RasterCount) == (pixels, lines, bands)
    for b in (0, bands // 2, bands - 1):
        band = ds.GetRasterBand(b + 1)
        np.testing.assert_array_equal(band.ReadAsArray(), values[b])
        assert float(band.GetMetadataItem("NETCDF_DIM_wavelength")) == pytest.approx(wave[b])
    np.testing.assert_allclose(ds.GetGeoTransform(), crs_gt, rtol=0, atol=1e-6)
    da = rioxarray.open_rasterio('netcdf:%s:Lt' % out)
    assert da.shape == (bands, lines, pixels)
    np.testing.assert_array_equal(np.asarray(da[bands - 1]), values[bands - 1])
    assert da.rio.crs.to_epsg() == epsg
