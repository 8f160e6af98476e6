"""The files `vorpa export` writes, read back by independent readers (GDAL
and Spectral Python for the ENVI set, netCDF4-python and xarray for the
NetCDF layouts) and compared line by line with what the library itself gives
for the same scene, read here through its C interface with ctypes.

The command is found through the environment variable VORPA_CLI (set by the
test runner) or at build/tools/vorpa/vorpa; the library beside it
(VORPA_LIBRARY, or <build>/src/libvorpa/libvorpa.so).  Runs from the
repository root, where the bundled descriptor's relative names work.
"""
import calendar
import ctypes as C
import math
import os
import re
import subprocess
import time

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLI = os.environ.get("VORPA_CLI") or os.path.join(ROOT, "build", "tools", "vorpa", "vorpa")
LIBRARY = os.environ.get("VORPA_LIBRARY") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(CLI))), "src", "libvorpa", "libvorpa.so")

PRISM = "samples/prism/prm20160118t163646_rdn_ort.hdr"
AVIRIS_OBS = "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr"
AVIRIS_NAV = "samples/aviris/f100517t01p00r11rdn_b_preproc.txt"
FILL = np.float32(-9999.0)
RADIANCE_FILL = np.float32(-32767.0)
DEG = 0.017453292519943295

OBS_NAMES = [
    "Path length (m)",
    "To-sensor azimuth (0 to 360 degrees cw from N)",
    "To-sensor zenith (0 to 90 degrees from zenith)",
    "To-sun azimuth (0 to 360 degrees cw from N)",
    "To-sun zenith (0 to 90 degrees from zenith)",
    "Solar phase",
    "Slope",
    "Aspect",
    "Cosine(i)",
    "UTC Time",
    "Earth-sun distance (AU)",
]
LOC_NAMES = ["Longitude (WGS-84)", "Latitude (WGS-84)", "Elevation (m)"]

f32p = C.POINTER(C.c_float)
f64p = C.POINTER(C.c_double)
i32 = C.c_int32


class SceneInfo(C.Structure):
    """The leading members of vorpa_scene_info, up to has_grid."""
    _fields_ = [("instrument", C.c_int), ("instrument_name", C.c_char_p),
                ("flight_name", C.c_char_p), ("header_path", C.c_char_p), ("lines", i32),
                ("pixels", i32), ("bands", i32), ("wavelength_nm", f64p), ("fwhm_nm", f64p),
                ("radiance_units", C.c_char_p), ("radiance_mode", i32),
                ("has_ignore_value", i32), ("ignore_value", C.c_double),
                ("start_time", C.c_double), ("end_time", C.c_double),
                ("geometry_source", C.c_int), ("observation_bands", i32), ("utm_zone", i32),
                ("south", i32), ("epsg", i32), ("crs_wkt", C.c_char_p), ("has_grid", i32)]


class SceneOptions(C.Structure):
    _fields_ = [("image", C.c_char_p), ("nav", C.c_char_p), ("gain", C.c_char_p),
                ("radiance_mode", i32)]


class SceneBuffers(C.Structure):
    _fields_ = [("radiance", f32p), ("lon", f64p), ("lat", f64p), ("sensor_zenith", f32p),
                ("sensor_azimuth", f32p), ("solar_zenith", f32p), ("solar_azimuth", f32p),
                ("altitude", f64p), ("time", f64p), ("line_time", f64p),
                ("quality", C.POINTER(C.c_uint8)), ("radiance_band_major", f32p)]


class SceneError(C.Structure):
    _fields_ = [("status", i32), ("sys_errno", i32), ("message", C.c_char * 8192)]


@pytest.fixture(scope="session")
def lib():
    if not os.path.exists(CLI):
        pytest.fail("no vorpa command at %s (set VORPA_CLI)" % CLI)
    os.chdir(ROOT)
    library = C.CDLL(LIBRARY)
    library.vorpa_scene_open.argtypes = [C.c_char_p, C.POINTER(SceneOptions),
                                         C.POINTER(C.c_void_p), C.POINTER(SceneError)]
    library.vorpa_scene_describe.argtypes = [C.c_void_p]
    library.vorpa_scene_describe.restype = C.POINTER(SceneInfo)
    library.vorpa_scene_read.argtypes = [C.c_void_p, i32, i32, C.POINTER(SceneBuffers),
                                         C.POINTER(SceneError)]
    library.vorpa_scene_close.argtypes = [C.c_void_p]
    library.l_sun_.argtypes = [C.POINTER(i32), C.POINTER(i32), C.POINTER(C.c_double),
                               f32p, f32p]
    return library


def ptr(array, kind):
    return array.ctypes.data_as(kind)


class LibraryScene:
    """The library's own values of a scene, line by line, through the scene
    handle (what the command reads): calibrated radiance, azimuths in
    [0, 360), altitude in metres."""

    def __init__(self, lib, path):
        self.lib = lib
        self.kind = "prism" if path.startswith("samples/prism") else "aviris"
        self.handle = C.c_void_p()
        err = SceneError()
        status = lib.vorpa_scene_open(path.encode(), None, C.byref(self.handle), C.byref(err))
        assert status == 0, err.message
        info = lib.vorpa_scene_describe(self.handle).contents
        self.lines, self.pixels, self.bands = info.lines, info.pixels, info.bands
        self.wave = np.ctypeslib.as_array(info.wavelength_nm, shape=(self.bands,)).copy()
        self.fwhm = np.ctypeslib.as_array(info.fwhm_nm, shape=(self.bands,)).copy()
        self.grid = info.has_grid == 1

    def close(self):
        self.lib.vorpa_scene_close(self.handle)

    def read(self, line):
        """time, altitude in km, the per-pixel fields and the radiance
        (bands x pixels) of a line."""
        np_, nb = self.pixels, self.bands
        lt = np.empty(np_ * nb, np.float32)
        f = {k: np.empty(np_, np.float32) for k in ("senz", "sena", "solz", "sola")}
        f["lon"] = np.empty(np_, np.float64)
        f["lat"] = np.empty(np_, np.float64)
        alt, t = np.empty(1), np.empty(1)
        b = SceneBuffers(ptr(lt, f32p), ptr(f["lon"], f64p), ptr(f["lat"], f64p),
                         ptr(f["senz"], f32p), ptr(f["sena"], f32p), ptr(f["solz"], f32p),
                         ptr(f["sola"], f32p), ptr(alt, f64p), None, ptr(t, f64p), None)
        err = SceneError()
        assert self.lib.vorpa_scene_read(self.handle, line, 1, C.byref(b), C.byref(err)) == 0, \
            err.message
        return float(t[0]), float(alt[0]) / 1000.0, f, lt.reshape(np_, nb).T

    def sun_distance(self, t):
        tm = time.gmtime(math.floor(t / 86400.0) * 86400.0)
        year, doy = i32(tm.tm_year), i32(tm.tm_yday)
        sec = C.c_double(t - 86400.0 * math.floor(t / 86400.0))
        sun = (C.c_float * 3)()
        dist = C.c_float()
        self.lib.l_sun_(C.byref(year), C.byref(doy), C.byref(sec), sun, C.byref(dist))
        return np.float32(dist.value)


def valid_angle(a):
    return ~np.isnan(a) & (a > np.float32(-9999.0))


def az360(a):
    return np.where(a < 0, a + np.float32(360.0), a).astype(np.float32)


def expected_obs(t, alt_km, f, elevation, distance):
    """The eleven observation bands the export should hold for a line."""
    zv, av, zs, as_ = f["senz"], f["sena"], f["solz"], f["sola"]
    okv, oks = valid_angle(zv), valid_angle(zs)
    okav, okas = valid_angle(av), valid_angle(as_)
    zv64, zs64 = zv.astype(np.float64) * DEG, zs.astype(np.float64) * DEG
    with np.errstate(invalid="ignore", divide="ignore"):
        path = (alt_km * 1000.0 - elevation) / np.cos(zv64)
        c = np.cos(zv64) * np.cos(zs64) + np.sin(zv64) * np.sin(zs64) * np.cos(
            (av.astype(np.float64) - as_) * DEG)
        phase = np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))
    hours = (t - 86400.0 * math.floor(t / 86400.0)) / 3600.0
    n = zv.size
    return np.array([
        np.where(okv & (np.cos(zv64) > 0), path, FILL),
        np.where(okav, az360(av), FILL),
        np.where(okv, zv, FILL),
        np.where(okas, az360(as_), FILL),
        np.where(oks, zs, FILL),
        np.where(okv & oks & okav & okas, phase, FILL),
        np.zeros(n), np.zeros(n),
        np.where(oks, np.cos(zs64), FILL),
        np.full(n, hours), np.full(n, distance)]).astype(np.float32)


# Bands the library hands over as they are (bit for bit), and derived ones.
EXACT_OBS = [1, 2, 3, 4, 6, 7, 10]
DERIVED_OBS = [0, 5, 8, 9]


def run_cli(*args):
    result = subprocess.run([CLI, *args], cwd=ROOT, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def assert_bits(actual, expected, what):
    a = np.asarray(actual, dtype=np.float32)
    e = np.asarray(expected, dtype=np.float32)
    assert a.shape == e.shape, what
    bad = np.flatnonzero(a.view(np.uint32) != e.view(np.uint32))
    assert bad.size == 0, "%s: %d values differ, first at %d: %r != %r" % (
        what, bad.size, bad[0], a.flat[bad[0]], e.flat[bad[0]])


def assert_derived(actual, expected, what):
    # Within the float32 rounding of the result (two units in the last place),
    # the fills exactly.
    fill = expected == FILL
    assert np.array_equal(actual == FILL, fill), what + ": fills differ"
    np.testing.assert_allclose(actual[~fill], expected[~fill], rtol=2.5e-7, atol=2e-6,
                               err_msg=what)


SCENES = [PRISM, AVIRIS_OBS, AVIRIS_NAV]


@pytest.fixture(scope="module", params=SCENES, ids=["prism", "aviris-obs", "aviris-nav"])
def envi_export(request, lib, tmp_path_factory):
    path = request.param
    prefix = str(tmp_path_factory.mktemp("envi") / "scene")
    elevation = 312.5
    run_cli("export", path, "--format", "envi", "-o", prefix, "--elevation", str(elevation),
            "--quiet")
    scene = LibraryScene(lib, path)
    yield path, prefix, elevation, scene
    scene.close()


def test_envi_set_read_by_gdal_and_spectral_equals_the_library(envi_export):
    from osgeo import gdal
    import spectral

    path, prefix, elevation, scene = envi_export
    gdal.UseExceptions()
    ds = {k: gdal.Open(prefix + "_" + k) for k in ("rdn", "loc", "obs")}
    cube = {k: spectral.envi.open(prefix + "_" + k + ".hdr").open_memmap() for k in ds}
    shapes = {"rdn": scene.bands, "loc": 3, "obs": 11}
    for k, d in ds.items():
        assert (d.RasterCount, d.RasterYSize, d.RasterXSize) == (
            shapes[k], scene.lines, scene.pixels), k
        assert d.GetRasterBand(1).GetNoDataValue() == -9999.0, k
        assert cube[k].shape == (scene.lines, scene.pixels, shapes[k]), k
    types = {k: d.GetRasterBand(1).DataType for k, d in ds.items()}
    assert types == {"rdn": gdal.GDT_Float32, "loc": gdal.GDT_Float64, "obs": gdal.GDT_Float32}
    names = {k: [d.GetRasterBand(b + 1).GetDescription() for b in range(d.RasterCount)]
             for k, d in ds.items() if k != "rdn"}
    assert names == {"loc": LOC_NAMES, "obs": OBS_NAMES}
    img = spectral.envi.open(prefix + "_rdn.hdr")
    assert img.metadata["wavelength units"] == "Nanometers"
    assert np.array_equal(np.array(img.bands.centers), scene.wave)
    assert np.array_equal(np.array(img.bands.bandwidths), scene.fwhm)

    arrays = {k: d.ReadAsArray() for k, d in ds.items()}  # bands x lines x pixels
    # The AVIRIS observation file's own ten bands (bil float32), which the
    # export passes through bit for bit; its missing values become -9999.
    source_obs = None
    if path == AVIRIS_OBS:
        raw = np.fromfile(os.path.join(ROOT, path.replace("_sc01_ort_img.hdr", "_obs_ort")),
                          dtype="<f4").reshape(scene.lines, 10, scene.pixels)
        source_obs = np.where(np.isnan(raw) | (raw <= -9999.0), np.float32(FILL), raw)
    kept = 0
    for line in range(scene.lines):
        t, alt_km, f, lt = scene.read(line)
        want_rdn = np.where((lt > RADIANCE_FILL) & ~np.isnan(lt), lt, FILL)
        kept += int(np.count_nonzero(want_rdn <= 0) - np.count_nonzero(want_rdn == FILL))
        for reader, got in (("gdal", arrays["rdn"][:, line, :]), ("spectral", cube["rdn"][line].T)):
            assert_bits(got, want_rdn, "%s radiance line %d (%s)" % (path, line, reader))
        ok = np.isfinite(f["lon"]) & (np.abs(f["lon"]) <= 360) & (np.abs(f["lat"]) <= 90)
        want_loc = np.array([np.where(ok, f["lon"], -9999.0), np.where(ok, f["lat"], -9999.0),
                             np.where(ok, elevation, -9999.0)])
        for reader, got in (("gdal", arrays["loc"][:, line, :]), ("spectral", cube["loc"][line].T)):
            assert np.array_equal(got, want_loc), "%s location line %d (%s)" % (path, line, reader)
        want_obs = expected_obs(t, alt_km, f, elevation, scene.sun_distance(t))
        for reader, got in (("gdal", arrays["obs"][:, line, :]), ("spectral", cube["obs"][line].T)):
            what = "%s obs line %d (%s)" % (path, line, reader)
            if source_obs is not None:
                # The file's own bands where it holds a value, the scene's
                # (replaced) angles and times where it has none; the bands
                # of the ground computed over --elevation's.
                own = [1, 2, 3, 4, 5, 9]
                want = np.where(source_obs[line] == FILL, want_obs[:10], source_obs[line])
                assert_bits(got[own], want[own], what + " (the file's own bands)")
                assert_bits(got[[6, 7, 10]], want_obs[[6, 7, 10]], what)
                for b in (0, 8):
                    assert_derived(got[b], want_obs[b], what + " band %d" % b)
                continue
            assert_bits(got[EXACT_OBS], want_obs[EXACT_OBS], what)
            for b in DERIVED_OBS:
                assert_derived(got[b], want_obs[b], what + " band %d" % b)
    if path == PRISM:
        assert kept > 0, "the PRISM sample's zero and negative radiances are kept"
    assert 0.98 < arrays["obs"][10].min() <= arrays["obs"][10].max() < 1.02


def test_envi_positions_are_the_centres_of_gdals_cells_of_the_map_info(envi_export):
    # GDAL ties "map info" (1, 1) to the outer corner of the first pixel: a
    # pixel's value stands at the centre of its cell, half a cell in.
    from osgeo import gdal
    import pyproj

    path, prefix, _, scene = envi_export
    hdr = open(prefix + "_rdn.hdr").read()
    if not scene.grid:
        assert "map info" not in hdr
        return
    gt = gdal.Open(prefix + "_rdn").GetGeoTransform()
    zone = int(hdr.split("map info = {")[1].split(",")[7])
    south = "South" in hdr.split("map info = {")[1].split("}")[0]
    to_geo = pyproj.Transformer.from_crs(
        pyproj.CRS.from_dict({"proj": "utm", "zone": zone, "south": south, "ellps": "WGS84"}),
        "EPSG:4326", always_xy=True)
    loc = gdal.Open(prefix + "_loc").ReadAsArray()
    to_utm = pyproj.Transformer.from_crs("EPSG:4326", to_geo.source_crs, always_xy=True)
    for line in range(scene.lines):
        p = np.arange(scene.pixels) + 0.5
        x = gt[0] + p * gt[1] + (line + 0.5) * gt[2]
        y = gt[3] + p * gt[4] + (line + 0.5) * gt[5]
        ok = loc[0, line] != -9999.0
        assert ok.all()
        ex, ey = to_utm.transform(loc[0, line], loc[1, line])
        # within 0.2 m of GDAL's centre
        assert np.hypot(ex - x, ey - y).max() < 0.2, "line %d" % line
        lon, lat = to_geo.transform(x, y)
        np.testing.assert_allclose(lon, loc[0, line], atol=1e-7)
        np.testing.assert_allclose(lat, loc[1, line], atol=1e-7)


def test_gdalinfo_names_the_epsg_code_of_every_envi_file(envi_export):
    path, prefix, _, scene = envi_export
    if not scene.grid:
        return
    header = open(os.path.join(ROOT, path)).read()
    zone = int(re.search(r"map info = \{[^}]*?,\s*(\d+)\s*,\s*North", header).group(1))
    for k in ("rdn", "loc", "obs", "quality"):
        hdr = open(prefix + "_" + k + ".hdr").read()
        assert re.search(r"\ncoordinate system string = \{PROJCS\[[^\n]*\}\n", hdr), k
        info = subprocess.run(["gdalinfo", prefix + "_" + k], capture_output=True, text=True,
                              check=True).stdout
        assert re.search(r'^    ID\["EPSG",%d\]\]$' % (32600 + zone), info, re.M), (k, info)


def test_envi_line_range_and_default_elevation(lib, tmp_path):
    from osgeo import gdal

    prefix = str(tmp_path / "part")
    run_cli("export", AVIRIS_OBS, "--format", "envi", "-o", prefix, "--lines", "3:7", "--quiet")
    scene = LibraryScene(lib, AVIRIS_OBS)
    try:
        loc = gdal.Open(prefix + "_loc").ReadAsArray()
        rdn = gdal.Open(prefix + "_rdn").ReadAsArray()
        quality = gdal.Open(prefix + "_quality").ReadAsArray()
        assert loc.shape[1] == rdn.shape[1] == 4
        # The header says which bands are the instrument's own.
        hdr = open(prefix + "_obs.hdr").read()
        for band in range(1, 11):
            assert re.search(r"\n  band %d: [^\n]* as f180522t01p00r07rdn_e_obs_ort holds it" %
                             band, hdr), band
        assert re.search(r"\n  band 11: Earth-sun distance [^\n]*: computed\n", hdr)
        # Without --elevation, the ground is the one the observation file's
        # path lengths give: altitude - path length x cos(to-sensor zenith).
        obs = np.fromfile(os.path.join(ROOT, AVIRIS_OBS.replace("_sc01_ort_img.hdr", "_obs_ort")),
                          dtype="<f4").reshape(scene.lines, 10, scene.pixels)
        for i, line in enumerate(range(3, 7)):
            _, alt_km, f, lt = scene.read(line)
            path, zv = obs[line, 0].astype(np.float64), obs[line, 2].astype(np.float64)
            has = (loc[0, i] != -9999.0) & (path > -9999.0) & (zv > -9999.0)
            ground = alt_km * 1000.0 - path * np.cos(np.radians(zv))
            np.testing.assert_allclose(loc[2, i][has], ground[has], rtol=0, atol=1e-6)
            # Where the file has no path length, the ground is the default
            # elevation, flagged.
            assert np.all(loc[2, i][~has] == 0.0)
            assert np.array_equal((quality[i] & 32) != 0, ~has)
            assert np.ptp(ground[has]) > 1.0, "the file's ground varies"
            assert np.array_equal(loc[0, i][loc[0, i] != -9999.0],
                                  f["lon"][loc[0, i] != -9999.0])
            want = np.where(lt > RADIANCE_FILL, lt, FILL)
            assert_bits(rdn[:, i, :], want, "line %d" % line)
    finally:
        scene.close()


def test_default_netcdf_selects_bands_by_wavelength_in_xarray(lib, tmp_path):
    import xarray as xr

    out = str(tmp_path / "prism.nc")
    run_cli("export", PRISM, "-o", out, "--quiet")
    scene = LibraryScene(lib, PRISM)
    try:
        with xr.open_dataset(out) as ds:
            assert "wavelength" in ds.indexes and "time" in ds.coords
            assert ds.time.dims == ("number_of_lines",)
            assert np.array_equal(ds.wavelength.values, scene.wave)
            assert np.array_equal(ds.fwhm.values, scene.fwhm)
            green = ds.Lt.sel(wavelength=550, method="nearest")
            band = int(np.argmin(np.abs(scene.wave - 550)))
            assert float(green.wavelength) == scene.wave[band]
            assert green.dims == ("number_of_lines", "pixels_per_line")
            for line in range(scene.lines):
                t, _, f, lt = scene.read(line)
                want = np.where(lt[band] > RADIANCE_FILL, lt[band], np.nan).astype(np.float32)
                np.testing.assert_array_equal(green.values[line], want)
                assert ds.time.values[line] == np.datetime64(int(round(t * 1e9)), "ns")
                assert_bits(ds.solar_zenith.values[line], f["solz"], "solar zenith")
    finally:
        scene.close()


@pytest.mark.parametrize("path", [PRISM, AVIRIS_NAV], ids=["prism", "aviris-nav"])
def test_emit_layout_read_by_xarray_and_netcdf4_equals_the_library(lib, tmp_path, path):
    import netCDF4
    import xarray as xr

    out = str(tmp_path / "scene.nc")
    elevation = 45.0
    run_cli("export", path, "--layout", "emit", "-o", out, "--elevation", "45", "--quiet")
    scene = LibraryScene(lib, path)
    try:
        root = xr.open_dataset(out, mask_and_scale=False)
        bands = xr.open_dataset(out, group="sensor_band_parameters")
        loc = xr.open_dataset(out, group="location", mask_and_scale=False)
        obs = xr.open_dataset(str(tmp_path / "scene_obs.nc"), mask_and_scale=False)
        obs_bands = xr.open_dataset(str(tmp_path / "scene_obs.nc"), group="sensor_band_parameters")
        assert root.radiance.dims == ("downtrack", "crosstrack", "bands")
        assert root.radiance.shape == (scene.lines, scene.pixels, scene.bands)
        assert root.radiance.attrs["_FillValue"] == -9999.0
        assert obs.obs.dims == ("downtrack", "crosstrack", "bands")
        # The products' own names and single-precision band parameters
        # (test_emit_map.py reads the rest of the layout).
        assert len(obs_bands.observation_bands.values) == len(OBS_NAMES)
        assert np.array_equal(bands.wavelengths.values, scene.wave.astype(np.float32))
        assert np.array_equal(bands.fwhm.values, scene.fwhm.astype(np.float32))
        assert bands.wavelengths.attrs["units"] == "nm"
        with netCDF4.Dataset(out) as nc:
            assert nc.instrument == ("PRISM" if scene.kind == "prism" else "AVIRIS")
            assert nc.time_coverage_start < nc.time_coverage_end
            assert nc.source_files.split(", ")[0] == path  # the file named to the command
            assert nc["radiance"].filters()["zlib"]
        for line in range(scene.lines):
            t, alt_km, f, lt = scene.read(line)
            want = np.where(lt > RADIANCE_FILL, lt, FILL)
            assert_bits(root.radiance.values[line].T, want, "radiance line %d" % line)
            ok = np.isfinite(f["lon"]) & (np.abs(f["lon"]) <= 360) & (np.abs(f["lat"]) <= 90)
            assert np.array_equal(loc.lon.values[line], np.where(ok, f["lon"], -9999.0))
            assert np.array_equal(loc.lat.values[line], np.where(ok, f["lat"], -9999.0))
            assert np.array_equal(loc.elev.values[line], np.where(ok, elevation, -9999.0))
            want_obs = expected_obs(t, alt_km, f, elevation, scene.sun_distance(t))
            got = obs.obs.values[line].T
            assert_bits(got[EXACT_OBS], want_obs[EXACT_OBS], "obs line %d" % line)
            for b in DERIVED_OBS:
                assert_derived(got[b], want_obs[b], "obs line %d band %d" % (line, b))
        for ds in (root, bands, loc, obs, obs_bands):
            ds.close()
    finally:
        scene.close()


def test_radiance_as_calibrated_in_every_layout(tmp_path):
    """The PRISM sample's image holds the calibrated radiance itself (its
    gains are 1), zero and negative samples among it: every layout holds
    every sample bit for bit."""
    import netCDF4
    from osgeo import gdal

    hdr = os.path.join(ROOT, PRISM)
    raw = np.fromfile(hdr[:-4], dtype="<f4").reshape(40, 30, 36)  # lines x bands x pixels (bil)
    assert np.count_nonzero(raw == 0) > 0 and np.count_nonzero(raw < 0) > 0
    run_cli("export", PRISM, "-o", str(tmp_path / "cf.nc"), "--quiet")
    run_cli("export", PRISM, "-o", str(tmp_path / "emit.nc"), "--layout", "emit", "--quiet")
    run_cli("export", PRISM, "--format", "envi", "-o", str(tmp_path), "--quiet")
    with netCDF4.Dataset(str(tmp_path / "cf.nc")) as nc:
        nc.set_auto_maskandscale(False)
        assert_bits(nc["Lt"][...], raw.transpose(1, 0, 2), "CF Lt")  # bands x lines x pixels
        assert "zero and negative values included" in nc["Lt"].comment
    with netCDF4.Dataset(str(tmp_path / "emit.nc")) as nc:
        nc.set_auto_maskandscale(False)
        assert_bits(nc["radiance"][...], raw.transpose(0, 2, 1), "EMIT radiance")
    envi = gdal.Open(str(tmp_path / "prm20160118t163646_rdn")).ReadAsArray()  # bands x lines x pixels
    assert_bits(envi.transpose(1, 0, 2), raw, "ENVI radiance")


def test_quality_flags_of_replaced_angles_and_times_reach_every_layout(tmp_path):
    """The AVIRIS sample's observation file holds -9999 in some zenith and
    time values, which the scene replaces: its quality byte says so in all
    three layouts, exactly where the file has them."""
    import netCDF4
    from osgeo import gdal

    obs = np.fromfile(os.path.join(ROOT, AVIRIS_OBS.replace("_sc01_ort_img.hdr", "_obs_ort")),
                      dtype="<f4").reshape(24, 10, 31)
    angle = (obs[:, 1:5] <= -9999.0).any(axis=1)
    when = obs[:, 9] <= -9999.0
    assert angle.any() and when.any()
    run_cli("export", AVIRIS_OBS, "-o", str(tmp_path / "cf.nc"), "--quiet")
    run_cli("export", AVIRIS_OBS, "-o", str(tmp_path / "emit.nc"), "--layout", "emit", "--quiet")
    run_cli("export", AVIRIS_OBS, "--format", "envi", "-o", str(tmp_path), "--quiet")
    layouts = {}
    for name in ("cf.nc", "emit.nc"):
        with netCDF4.Dataset(str(tmp_path / name)) as nc:
            q = nc["quality"]
            assert list(q.flag_masks) == [1, 2, 4, 8, 16, 32]
            assert q.flag_meanings.split()[:2] == ["angle_replaced", "time_replaced"]
            layouts[name] = q[...]
    layouts["envi"] = gdal.Open(str(tmp_path / "f180522t01p00r07_quality")).ReadAsArray()
    for name, q in layouts.items():
        assert np.array_equal((q & 1) != 0, angle), name
        assert np.array_equal((q & 2) != 0, when), name
    # Where the file has no angle, the export holds the scene's replacement
    # (no pixel holds the fill in some bands and values in others).
    envi_obs = gdal.Open(str(tmp_path / "f180522t01p00r07_obs")).ReadAsArray()
    missing = obs[:, 2] <= -9999.0
    assert missing.any()
    with netCDF4.Dataset(str(tmp_path / "cf.nc")) as nc:
        replaced = np.asarray(nc["sensor_zenith"][...])
    assert np.all(envi_obs[2][missing] != -9999.0)
    assert np.array_equal(envi_obs[2][missing], replaced[missing])
    fills = envi_obs == -9999.0
    assert np.all(fills.all(axis=0) | ~fills.any(axis=0))


def test_envi_lookup_table_and_bad_band_list_as_the_field_reads_them(envi_export):
    """hytools' glt_path and the AVIRIS-NG and EMIT deliveries: a _glt of two
    int32 bands (1-based sample and line, 0 where no pixel) on a north-up
    grid with its map info; bbl in _rdn.hdr, 1 for every usable band."""
    from osgeo import gdal, osr
    import pyproj
    import spectral

    path, prefix, _, scene = envi_export
    rdn = spectral.envi.open(prefix + "_rdn.hdr")
    assert [int(v) for v in rdn.metadata["bbl"]] == [1] * scene.bands
    gdal.UseExceptions()
    ds = gdal.Open(prefix + "_glt")
    assert ds.RasterCount == 2
    assert ds.GetRasterBand(1).DataType == gdal.GDT_Int32
    glt = ds.ReadAsArray()
    gt = ds.GetGeoTransform()
    assert gt[2] == 0.0 and gt[4] == 0.0 and gt[1] == -gt[5] > 0
    srs = osr.SpatialReference(wkt=ds.GetProjection())
    epsg = int(srs.GetAuthorityCode(None))
    assert 32601 <= epsg <= 32760
    loc = gdal.Open(prefix + "_loc").ReadAsArray()
    to_utm = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:%d" % epsg, always_xy=True)
    rows, cols = np.nonzero(glt[0] > 0)
    assert rows.size > 0 and np.all((glt[0] > 0) == (glt[1] > 0))
    sample, line = glt[0][rows, cols] - 1, glt[1][rows, cols] - 1
    assert sample.max() < scene.pixels and line.max() < scene.lines
    x, y = to_utm.transform(loc[0][line, sample], loc[1][line, sample])
    cx, cy = gt[0] + (cols + 0.5) * gt[1], gt[3] + (rows + 0.5) * gt[5]
    # Each cell points at a pixel within a cell of its centre.
    assert np.hypot(x - cx, y - cy).max() <= gt[1]
    # On a grid of the scene's own cell size, nearly every pixel of a turned
    # scene is the nearest of some cell.
    if scene.grid:
        placed = len(set(zip(line.tolist(), sample.tolist())))
        assert placed >= 0.9 * scene.lines * scene.pixels


def test_an_output_folder_that_does_not_exist_is_named(tmp_path):
    missing = str(tmp_path / "missing") + "/"
    r = subprocess.run([CLI, "export", PRISM, "--format", "envi", "-o", missing], cwd=ROOT,
                       capture_output=True, text=True)
    assert r.returncode == 1
    assert r.stderr == "vorpa export: %s: no such folder\n" % missing, r.stderr
    assert list(tmp_path.iterdir()) == []


def test_emit_layout_gives_the_good_wavelengths_hytools_reads(tmp_path):
    import netCDF4

    out = str(tmp_path / "scene.nc")
    run_cli("export", PRISM, "-o", out, "--layout", "emit", "--quiet")
    with netCDF4.Dataset(out) as nc:
        bands = nc["sensor_band_parameters"]
        good = np.asarray(bands["good_wavelengths"][...])
        assert good.shape == bands["wavelengths"].shape
        assert np.all(good == 1)
