"""vorpa export --dem: the terrain of the location and observation bands
from a made terrain model (a tilted plane, a cone) stored as GeoTIFF in a UTM
zone other than the scene's, checked against an independent bilinear sample
of the model at each pixel (transformed with pyproj), against `gdaldem slope`
and `gdaldem aspect` at the model's cell holding the pixel carried to the
true local frame (turned by the zone's meridian convergence, scaled by its
scale factor, both from pyproj), and against cos i computed here from the
solar angles and that slope and aspect; and planes tilted in the true local
east/north frame, stored in a geographic, the scene's UTM, an equal-area and
a polar CRS, against the planes' own slope and aspect."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

CLI = os.environ.get("VORPA_CLI")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRISM = os.path.join(ROOT, "samples/prism/prm20160118t163646_rdn_ort.hdr")
FILL = np.float32(-9999.0)

pytestmark = pytest.mark.skipif(CLI is None, reason="VORPA_CLI names the built command")

# The PRISM sample lies at about 120.456 W, 37.592 N, in UTM zone 10; the
# models are in zone 11 (EPSG:32611), 30 m cells.
EPSG = 32611
CELL = 30.0


def utm11(lon, lat):
    import pyproj

    to = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:%d" % EPSG, always_xy=True)
    return to.transform(lon, lat)


def write_model(path, z, x0, y0, nodata=None):
    """A GeoTIFF of z (rows from north) with its corner at x0, y0."""
    from osgeo import gdal, osr

    gdal.UseExceptions()
    ds = gdal.GetDriverByName("GTiff").Create(path, z.shape[1], z.shape[0], 1, gdal.GDT_Float32)
    ds.SetGeoTransform((x0, CELL, 0.0, y0, 0.0, -CELL))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(EPSG)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(z.astype(np.float32))
    ds = None


def model_grid(n=60):
    """Corner and cell centres of an n x n model around the scene."""
    x, y = utm11(-120.4557, 37.5920)
    x0, y0 = round(x) - CELL * n / 2, round(y) + CELL * n / 2
    cx = x0 + CELL * (np.arange(n) + 0.5)
    cy = y0 - CELL * (np.arange(n) + 0.5)
    return x0, y0, np.meshgrid(cx, cy)


def models(n=60):
    x0, y0, (X, Y) = model_grid(n)
    xm, ym = X.mean(), Y.mean()
    plane = 1200.0 + 0.08 * (X - xm) - 0.05 * (Y - ym)
    # A cone with its top off the scene's centre, so the scene's pixels see
    # every aspect around it.
    r = np.hypot(X - (xm + 40.0), Y - (ym - 25.0))
    cone = 1500.0 - 0.6 * r
    return x0, y0, {"plane": plane, "cone": cone}


def run(*args):
    return subprocess.run([CLI, *args], cwd=ROOT, capture_output=True, text=True)


def read_envi(prefix):
    from osgeo import gdal

    return (gdal.Open(prefix + "_loc").ReadAsArray(), gdal.Open(prefix + "_obs").ReadAsArray(),
            gdal.Open(prefix + "_quality").ReadAsArray())


def bilinear(z, x0, y0, x, y):
    """The model's bilinear value between the cell centres around (x, y)."""
    u = (x - x0) / CELL - 0.5
    v = (y0 - y) / CELL - 0.5
    i, j = np.floor(u).astype(int), np.floor(v).astype(int)
    fu, fv = u - i, v - j
    return ((z[j, i] * (1 - fu) + z[j, i + 1] * fu) * (1 - fv) +
            (z[j + 1, i] * (1 - fu) + z[j + 1, i + 1] * fu) * fv)


def gdaldem(kind, model, out):
    subprocess.run(["gdaldem", kind, model, out, "-q"], check=True)
    from osgeo import gdal

    return gdal.Open(out).ReadAsArray().astype(np.float64)


# The 1 m cone's 1000 x 1000 cells put the scene across the boundaries of
# the tiles the export reads the model in.
@pytest.mark.parametrize("name,cell,cells", [("plane", 30.0, 60), ("cone", 30.0, 60),
                                             ("cone", 1.0, 1000)])
def test_terrain_of_a_model_in_another_crs(tmp_path, monkeypatch, name, cell, cells):
    monkeypatch.setattr(sys.modules[__name__], "CELL", cell)
    x0, y0, surfaces = models(cells)
    z = surfaces[name].astype(np.float32)
    model = str(tmp_path / (name + ".tif"))
    write_model(model, z, x0, y0)
    prefix = str(tmp_path / name)
    r = run("export", PRISM, "--format", "envi", "-o", prefix, "--dem", model)
    assert r.returncode == 0, r.stderr
    assert "without terrain" not in r.stderr
    flat = str(tmp_path / "flat")
    r = run("export", PRISM, "--format", "envi", "-o", flat, "--quiet")
    assert r.returncode == 0, r.stderr
    loc, obs, _ = read_envi(prefix)
    _, obs0, _ = read_envi(flat)

    lon, lat = loc[0], loc[1]
    x, y = utm11(lon, lat)
    # Elevation: the bilinear sample (the float32 model's values in double);
    # both sides compute the same sum in double, so only the transformed
    # position (pyproj and PROJ, the same code) may differ in its last bits.
    want = bilinear(z.astype(np.float64), x0, y0, x, y)
    np.testing.assert_allclose(loc[2], want, rtol=0, atol=1e-6)
    if name == "plane":
        # Bilinear is exact on a plane: the plane's own value at the point.
        xm, ym = model_grid(cells)[2][0].mean(), model_grid(cells)[2][1].mean()
        np.testing.assert_allclose(loc[2], 1200.0 + 0.08 * (x - xm) - 0.05 * (y - ym),
                                   rtol=0, atol=2e-4)
    assert np.ptp(loc[2]) > 1.0

    # Slope and aspect: gdaldem's at the cell holding the pixel.  gdaldem
    # sums the window in float32, the export in double: the sums of the
    # window (eight elevations of up to max |z|) differ by a few float32
    # steps of max |z|, over 8 x cell metres.  Sixteen steps bound it:
    # 7e-4 degree with 30 m cells, 0.02 degree with 1 m cells.
    tol = np.degrees(16 * np.finfo(np.float32).eps * np.abs(z).max() / (8 * CELL))
    col = np.floor((x - x0) / CELL).astype(int)
    row = np.floor((y0 - y) / CELL).astype(int)
    grid_slope = gdaldem("slope", model, str(tmp_path / "slope.tif"))[row, col]
    grid_aspect = gdaldem("aspect", model, str(tmp_path / "aspect.tif"))[row, col]
    # gdaldem works on the zone's grid: its north is turned from true north
    # by the meridian convergence, and a metre of grid is 1/k metre of
    # ground (a conformal grid: the same k every way).
    import pyproj

    factors = pyproj.Proj("EPSG:%d" % EPSG).get_factors(lon, lat)
    assert np.abs(factors.meridian_convergence).min() > 1.0, "the grid is turned"
    slope = np.degrees(np.arctan(np.tan(np.radians(grid_slope)) * factors.parallel_scale))
    aspect = np.where(grid_aspect == -9999.0, -9999.0,
                      (grid_aspect + factors.meridian_convergence) % 360.0)
    np.testing.assert_allclose(obs[6], slope, rtol=0, atol=tol)
    has_aspect = aspect != -9999.0
    d = np.abs(obs[7][has_aspect] - aspect[has_aspect])
    # Aspect turns by the slope's error over the slope (in radians).
    assert np.all(np.minimum(d, 360.0 - d) < tol / np.radians(slope[has_aspect]).min())
    if name == "cone":
        assert np.ptp(obs[7]) > 90.0, "the pixels see several sides of the cone"

    # cos i from the solar angles the file holds and gdaldem's terrain.
    zs, as_ = np.radians(obs[4].astype(np.float64)), np.radians(obs[3].astype(np.float64))
    s, a = np.radians(slope), np.radians(np.where(has_aspect, aspect, 0.0))
    cos_i = np.cos(zs) * np.cos(s) + np.sin(zs) * np.sin(s) * np.cos(as_ - a)
    # Within the slope's and aspect's own errors (in radians), as gdaldem's.
    tol_cos = np.radians(tol) * (1.0 + 1.0 / np.radians(slope).min()) + 1e-6
    np.testing.assert_allclose(obs[8], cos_i, rtol=0, atol=tol_cos)
    if name == "cone":
        assert np.ptp(obs[8]) > 0.01, "cos i follows the cone's sides"

    # Path length from the aircraft to that ground: with no terrain the
    # path length x cos(zenith) is the aircraft's altitude.
    zv = np.radians(obs[2].astype(np.float64))
    altitude = obs0[0] * np.cos(zv)
    np.testing.assert_allclose(obs[0] * np.cos(zv) + loc[2], altitude, rtol=2e-7, atol=0)

    hdr = open(prefix + "_obs.hdr").read()
    assert "Horn's method on the terrain model " + model in hdr
    assert "sampled bilinearly" in open(prefix + "_loc.hdr").read()


# The PRISM sample's centre, and a local frame of true east and north
# metres there (a transverse Mercator on it: true scale and true north to
# a part in 1e8 over the scene).
CENTRE = (-120.4566, 37.5917)
LOCAL = ("+proj=tmerc +lat_0=%.4f +lon_0=%.4f +k=1 +x_0=0 +y_0=0 +ellps=WGS84"
         % (CENTRE[1], CENTRE[0]))


@pytest.mark.parametrize("epsg,cell", [(4326, 0.0003), (32610, 30.0), (5070, 30.0),
                                       (3413, 30.0)])
@pytest.mark.parametrize("east,north", [(0.08, -0.05), (-0.45, -0.3)])
def test_planes_tilted_in_the_true_local_frame_in_any_crs(tmp_path, epsg, cell, east, north):
    import pyproj
    from osgeo import gdal, osr

    gdal.UseExceptions()
    to_crs = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:%d" % epsg, always_xy=True)
    from_crs = pyproj.Transformer.from_crs("EPSG:%d" % epsg, "EPSG:4326", always_xy=True)
    to_local = pyproj.Transformer.from_crs("EPSG:4326", LOCAL, always_xy=True)
    n = 80
    cx, cy = to_crs.transform(*CENTRE)
    x0, y0 = cx - cell * n / 2, cy + cell * n / 2
    X, Y = np.meshgrid(x0 + cell * (np.arange(n) + 0.5), y0 - cell * (np.arange(n) + 0.5))
    e, nn = to_local.transform(*from_crs.transform(X, Y))
    z = 1500.0 + east * e + north * nn
    model = str(tmp_path / "plane.tif")
    ds = gdal.GetDriverByName("GTiff").Create(model, n, n, 1, gdal.GDT_Float64)
    ds.SetGeoTransform((x0, cell, 0.0, y0, 0.0, -cell))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(z)
    ds = None
    prefix = str(tmp_path / "plane")
    r = run("export", PRISM, "--format", "envi", "-o", prefix, "--dem", model)
    assert r.returncode == 0, r.stderr
    loc, obs, _ = read_envi(prefix)
    assert np.all(loc[2] != FILL) and np.all(obs[6] != FILL)
    want_slope = np.degrees(np.arctan(np.hypot(east, north)))
    want_aspect = np.degrees(np.arctan2(-east, -north)) % 360.0
    assert np.abs(obs[6] - want_slope).max() <= 0.1
    d = np.abs(obs[7] - want_aspect)
    assert np.minimum(d, 360.0 - d).max() <= 0.5
    # cos i from the sun's angles the file holds and the plane's terrain.
    zs, as_ = np.radians(obs[4].astype(np.float64)), np.radians(obs[3].astype(np.float64))
    s, a = np.radians(want_slope), np.radians(want_aspect)
    cos_i = np.cos(zs) * np.cos(s) + np.sin(zs) * np.sin(s) * np.cos(as_ - a)
    np.testing.assert_allclose(obs[8], cos_i, rtol=0, atol=np.radians(0.5) * np.sin(s) + 2e-3)


@pytest.mark.parametrize("elevation", [None, 640.0])
def test_pixels_off_the_model_fall_back_to_the_elevation_and_are_whole(tmp_path, elevation):
    """isofit skips a pixel only when a whole file is fill there: off the
    model the ground is --elevation (default 0) and flat, flagged, and no
    pixel holds the fill in some bands and values in others."""
    x0, y0, surfaces = models()
    z = surfaces["plane"].astype(np.float32)
    # Nodata over the model's west half: a part of the scene lies there.
    lon_x, _ = utm11(-120.4557, 37.5920)
    west = (x0 + CELL * (np.arange(z.shape[1]) + 0.5)) < lon_x
    z[:, west] = -32768.0
    model = str(tmp_path / "half.tif")
    write_model(model, z, x0, y0, nodata=-32768.0)
    prefix = str(tmp_path / "half")
    given = [] if elevation is None else ["--elevation", str(elevation)]
    r = run("export", PRISM, "--format", "envi", "-o", prefix, "--dem", model, *given)
    assert r.returncode == 0, r.stderr
    loc, obs, quality = read_envi(prefix)
    ground = 0.0 if elevation is None else elevation
    fell_back = (quality & 32) != 0
    # The closing line counts each kind: no elevation, or no slope (Horn's
    # window needs the whole 3 x 3 cells).
    none = int(re.search(r"\((\d+) pixels without terrain", r.stderr).group(1))
    slope = int(re.search(r"; (\d+) pixels without a slope", r.stderr).group(1))
    assert 0 < none and 0 < slope and none + slope == np.count_nonzero(fell_back)
    assert np.count_nonzero(fell_back) < fell_back.size
    off = loc[2] == ground
    assert np.count_nonzero(off) == none
    assert np.all(off <= fell_back)
    for f in (loc, obs):
        assert np.all(f != FILL)
    zv, zs = np.radians(obs[2].astype(np.float64)), np.radians(obs[4].astype(np.float64))
    assert np.all(obs[6][fell_back] == 0.0) and np.all(obs[7][fell_back] == 0.0)
    np.testing.assert_allclose(obs[8][fell_back], np.cos(zs[fell_back]), rtol=0, atol=1e-6)
    # The aircraft over every ground: path length x cos zv + ground.
    altitude = 8534.4
    np.testing.assert_allclose(obs[0] * np.cos(zv) + loc[2], altitude, rtol=0, atol=5e-3)
    report = ("%d pixels without terrain: their ground is %g m and flat, quality bit 32; "
              "%d pixels without a slope (at the terrain model's edge or beside its nodata): "
              "flat, quality bit 32" % (none, ground, slope))
    assert report in r.stderr, r.stderr
    # With --quiet the counts still have their line.
    r = run("export", PRISM, "--format", "envi", "-o", prefix, "--dem", model, "--quiet",
            "--force", *given)
    assert r.returncode == 0, r.stderr
    assert "vorpa export: " + report + "\n" in r.stderr, r.stderr


def test_a_model_covering_no_pixel_is_refused_and_leaves_no_file(tmp_path):
    x0, y0, (X, _) = model_grid()
    model = str(tmp_path / "far.tif")
    write_model(model, np.full(X.shape, 100.0), x0 + 50000.0, y0)
    out = tmp_path / "out"
    out.mkdir()
    for layout in (["--format", "envi", "-o", str(out / "x")],
                   ["--layout", "emit", "-o", str(out / "x.nc")]):
        r = run("export", PRISM, *layout, "--dem", model)
        assert r.returncode == 1, r.stderr
        assert r.stderr.endswith("vorpa export: the terrain model %s covers no pixel of lines "
                                 "0:40\n" % model), r.stderr
        assert list(out.iterdir()) == []


AVIRIS = os.path.join(ROOT, "samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr")


@pytest.mark.parametrize("ground", ["plane", "elevation"])
def test_aviris_observation_path_over_a_ground(tmp_path, ground):
    """On the observation path, a ground given computes the path length,
    slope, aspect and cos i over it: isofit's observer altitude, ground +
    path length x cos(to-sensor zenith), is the aircraft's; the instrument's
    angles, phase and time pass through."""
    import pyproj

    to = pyproj.Transformer.from_crs("EPSG:4326", "EPSG:32611", always_xy=True)
    cx, cy = to.transform(-118.4735, 35.6640)
    n = 120
    x0, y0 = round(cx) - CELL * n / 2, round(cy) + CELL * n / 2
    X, Y = np.meshgrid(x0 + CELL * (np.arange(n) + 0.5), y0 - CELL * (np.arange(n) + 0.5))
    model = str(tmp_path / "plane.tif")
    write_model(model, 900.0 + 0.1 * (X - cx) + 0.04 * (Y - cy), x0, y0)
    given = ["--dem", model] if ground == "plane" else ["--elevation", "500"]
    prefix = str(tmp_path / "av")
    r = run("export", AVIRIS, "--format", "envi", "-o", prefix, *given)
    assert r.returncode == 0, r.stderr
    assert "without terrain" not in r.stderr
    loc, obs, _ = read_envi(prefix)
    lines = loc.shape[1]
    source = np.fromfile(AVIRIS.replace("_sc01_ort_img.hdr", "_obs_ort"),
                         dtype="<f4").reshape(-1, 10, loc.shape[2])[:lines]
    # The aircraft's altitude of each line, as the scene gives it.
    altitude = []
    for line in range(lines):
        d = run("dump", AVIRIS, "--line", str(line), "--pixel", "0")
        altitude.append(float(re.search(r"altitude ([0-9.]+) km", d.stdout).group(1)) * 1000)
    altitude = np.array(altitude)[:, None]
    zv = np.radians(obs[2].astype(np.float64))
    observer = loc[2] + obs[0] * np.cos(zv)
    assert np.abs(observer - altitude).max() < 2.0
    if ground == "plane":
        assert np.ptp(loc[2]) > 10.0
        assert np.abs(obs[6] - np.degrees(np.arctan(np.hypot(0.1, 0.04)))).max() < 0.1
    else:
        assert np.all(loc[2] == 500.0) and np.all(obs[6] == 0.0)
    # The instrument's own azimuths, zeniths, phase and time where it has them.
    for b in (1, 2, 3, 4, 5, 9):
        has = source[:, b] > -9999.0
        mine = np.where(source[:, b] < 0, source[:, b] + 360.0, source[:, b]) \
            if b in (1, 3) else source[:, b]
        np.testing.assert_array_equal(obs[b][has], mine[has].astype(np.float32))
    assert "path length" in open(prefix + "_obs.hdr").read()


def test_heights_no_ground_has_are_no_value_and_a_lone_cell_has_no_slope(tmp_path,
                                                                          monkeypatch):
    # -3.4e38 (the float32 nodata of many files, undeclared here) over the
    # west half: taken as no value, so their pixels have the default ground,
    # flagged; the rest is the plane.
    x0, y0, surfaces = models()
    z = surfaces["plane"].astype(np.float32)
    lon_x, _ = utm11(-120.4557, 37.5920)
    west = (x0 + CELL * (np.arange(z.shape[1]) + 0.5)) < lon_x
    z[:, west] = np.float32(-3.4e38)
    model = str(tmp_path / "wild.tif")
    write_model(model, z, x0, y0)
    r = run("export", PRISM, "--format", "envi", "-o", str(tmp_path / "wild"), "--dem", model)
    assert r.returncode == 0, r.stderr
    loc, obs, quality = read_envi(str(tmp_path / "wild"))
    missing = loc[2] == 0.0
    assert 0 < np.count_nonzero(missing) < missing.size
    assert np.all(quality[missing] & 32)
    assert np.all((loc[2][~missing] > 1000) & (loc[2][~missing] < 1400))
    assert np.all(obs[0] != FILL) and np.all(obs[0] < 1e5)

    # One cell under the whole scene: every pixel has its elevation and no
    # slope (flat), and the message names only that kind.
    monkeypatch.setattr(sys.modules[__name__], "CELL", 2000.0)
    x, y = utm11(-120.4557, 37.5920)
    lone = str(tmp_path / "lone.tif")
    write_model(lone, np.full((1, 1), 1234.0), x - 1000.0, y + 1000.0)
    r = run("export", PRISM, "--format", "envi", "-o", str(tmp_path / "lone"), "--dem", lone,
            "--quiet")
    assert r.returncode == 0, r.stderr
    loc, obs, quality = read_envi(str(tmp_path / "lone"))
    assert np.all(loc[2] == 1234.0) and np.all(obs[0] != FILL)
    assert np.all(obs[6] == 0.0) and np.all(obs[8] != FILL) and np.all(quality & 32)
    assert r.stderr == ("vorpa export: %d pixels without a slope (at the terrain model's edge or "
                        "beside its nodata): flat, quality bit 32\n" % loc[2].size)

    # A constant ground no ground has is refused.
    for height in ("-501", "9000.5", "1e308"):
        r = run("export", PRISM, "--format", "envi", "-o", str(tmp_path / "c"), "--elevation",
                height)
        assert (r.returncode, r.stderr.splitlines()[0]) == \
            (2, f"vorpa export: --elevation needs a height from -500 to 9000 metres, not "
                f"'{height}'"), r.stderr


def test_a_model_above_the_aircraft_is_refused_and_leaves_no_file(tmp_path):
    x0, y0, (X, _) = model_grid()
    model = str(tmp_path / "high.tif")
    write_model(model, np.full(X.shape, 9000.0), x0, y0)
    out = tmp_path / "out"
    out.mkdir()
    r = run("export", PRISM, "--format", "envi", "-o", str(out / "x"), "--dem", model)
    assert r.returncode == 1
    assert re.search(
        r"^vorpa export: the ground elevation 9000\.0 m at line 0 pixel 0 is at or above the "
        r"aircraft's altitude of 8534\.4 m \(terrain model .*high\.tif\)\n\Z", r.stderr,
        re.M), r.stderr
    assert list(out.iterdir()) == []
    # The same for a constant in the EMIT layout; the CF layout holds no
    # ground and takes neither option.
    r = run("export", PRISM, "-o", str(out / "x.nc"), "--elevation", "8534.4", "--layout", "emit")
    assert r.returncode == 1 and "is at or above the aircraft's altitude" in r.stderr, r.stderr
    r = run("export", PRISM, "-o", str(out / "x.nc"), "--dem", model)
    assert r.returncode == 2
    assert r.stderr.startswith("vorpa export: --elevation and --dem apply to --format envi and "
                               "--layout emit\n"), r.stderr
    assert list(out.iterdir()) == []


def test_a_file_that_is_no_model_is_named(tmp_path):
    bad = tmp_path / "bad.tif"
    bad.write_text("not a raster")
    r = run("export", PRISM, "--format", "envi", "-o", str(tmp_path / "x"), "--dem", str(bad))
    assert r.returncode == 1
    assert r.stderr.startswith("vorpa export: %s: not a raster GDAL can read" % bad), r.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.tif"]
