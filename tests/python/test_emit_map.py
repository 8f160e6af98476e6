"""The EMIT layout of `vorpa export --layout emit` read the way the field's
readers of the spaceborne products read it, written here on their own from
what those readers do:

- the EMIT tools' reader: open the root and the `location` and
  `sensor_band_parameters` groups with xarray (h5netcdf), put the groups'
  variables on the root as coordinates, swap the band dimension for the
  wavelengths (or the observation band names), and, put on the map, index
  the data through `glt_x`/`glt_y` (1-based, 0 for none) onto the grid the
  `geotransform` places, with the CRS of `spatial_ref`;
- hytools' NetCDF reader: the look-ups through h5py of `spatial_ref`,
  `geotransform`, `location/glt_x`, `glt_y`, the band parameters and the
  data's `_FillValue`.

Every value is compared with the library's own, read through ctypes (see
test_exports.py), for the three bundled scenes.
"""
import numpy as np
import pytest

from test_exports import (AVIRIS_NAV, AVIRIS_OBS, PRISM, RADIANCE_FILL, SCENES, LibraryScene,
                          lib, run_cli)  # noqa: F401  (lib is a fixture)

EMIT_OBS_NAMES = [
    "Path length (sensor-to-ground in meters)",
    "To-sensor azimuth (0 to 360 degrees CW from N)",
    "To-sensor zenith (0 to 90 degrees from zenith)",
    "To-sun azimuth (0 to 360 degrees CW from N)",
    "To-sun zenith (0 to 90 degrees from zenith)",
    "Solar phase (degrees between to-sensor and to-sun vectors in principal plane)",
    "Slope (local surface slope as derived from DEM in degrees)",
    "Aspect (local surface aspect 0 to 360 degrees clockwise from N)",
    "Cosine(i) (apparent local illumination factor based on DEM slope and aspect and to sun vector)",
    "UTC Time (decimal hours for mid-line pixels)",
    "Earth-sun distance (AU)",
]


@pytest.fixture(scope="module", params=SCENES, ids=["prism", "aviris-obs", "aviris-nav"])
def emit_export(request, lib, tmp_path_factory):  # noqa: F811
    path = request.param
    out = str(tmp_path_factory.mktemp("emit") / "scene.nc")
    run_cli("export", path, "--layout", "emit", "-o", out, "--quiet")
    scene = LibraryScene(lib, path)
    values = [scene.read(line) for line in range(scene.lines)]
    # Radiance (lines, pixels, bands) with the fills as NaN; lon and lat.
    radiance = np.stack([np.where(lt > RADIANCE_FILL, lt, np.nan).T for _, _, _, lt in values])
    lon = np.stack([f["lon"] for _, _, f, _ in values])
    lat = np.stack([f["lat"] for _, _, f, _ in values])
    yield path, out, out[:-3] + "_obs.nc", scene, radiance.astype(np.float32), lon, lat
    scene.close()


def open_emit(path, ortho):
    """What the EMIT tools' reader does with one file."""
    import xarray as xr

    ds = xr.open_dataset(path, engine="h5netcdf")
    loc = xr.open_dataset(path, engine="h5netcdf", group="location")
    bands = xr.open_dataset(path, engine="h5netcdf", group="sensor_band_parameters")
    coords = {"downtrack": np.arange(ds.dims["downtrack"]),
              "crosstrack": np.arange(ds.dims["crosstrack"])}
    coords.update(bands.variables)
    coords.update(loc.variables)
    ds = ds.assign_coords(coords)
    ds = ds.swap_dims({"bands": list(bands.variables)[0]})
    return ortho_xr(ds) if ortho else ds


def ortho_xr(ds, nodata=0, fill=-9999.0):
    """The scene put on the map through its lookup table."""
    import rioxarray  # noqa: F401  (the .rio accessor)
    import xarray as xr

    glt = np.nan_to_num(np.stack([ds["glt_x"].data, ds["glt_y"].data], axis=-1),
                        nan=nodata).astype(int)
    valid = np.all(glt != nodata, axis=-1)
    glt[valid] -= 1
    gt = ds.attrs["geotransform"]
    data_vars = {}
    bands = None
    for name in ds.data_vars:
        raw = ds[name].data
        if raw.ndim == 2:  # a per-pixel variable: one band
            out = np.full(glt.shape[:2], fill if raw.dtype.kind == "f" else 0, dtype=raw.dtype)
            out[valid] = raw[glt[valid, 1], glt[valid, 0]]
            data_vars[name] = (["y", "x"], out)
            continue
        bands = ds[name].dims[-1]
        out = np.full(glt.shape[:2] + (raw.shape[-1],), fill, dtype=np.float32)
        out[valid, :] = raw[glt[valid, 1], glt[valid, 0], :]
        data_vars[name] = (["y", "x", bands], out)
    coords = {"y": gt[3] + (np.arange(glt.shape[0]) + 0.5) * gt[5],
              "x": gt[0] + (np.arange(glt.shape[1]) + 0.5) * gt[1],
              bands: ds[bands].data}
    out = xr.Dataset(data_vars, coords, attrs=ds.attrs)
    out.rio.write_crs(ds.attrs["spatial_ref"], inplace=True)
    return out, glt, valid


def test_emit_reader_on_the_swath_gives_the_library_values(emit_export):
    path, rdn, obs, scene, radiance, lon, lat = emit_export
    ds = open_emit(rdn, ortho=False)
    assert ds.radiance.dims == ("downtrack", "crosstrack", "wavelengths")
    np.testing.assert_array_equal(ds.wavelengths.values, scene.wave.astype(np.float32))
    np.testing.assert_array_equal(ds.fwhm.values, scene.fwhm.astype(np.float32))
    np.testing.assert_array_equal(ds.radiance.values, radiance)
    valid = np.isfinite(lon) & (np.abs(lon) <= 360)
    np.testing.assert_array_equal(ds.lon.values, np.where(valid, lon, np.nan))
    np.testing.assert_array_equal(ds.lat.values, np.where(valid, lat, np.nan))
    assert ds.radiance.attrs["units"] == "uW/cm^2/SR/nm"
    assert ds.lon.attrs["units"] == "degrees_east" and ds.lat.attrs["units"] == "degrees_north"
    assert ds.elev.attrs["units"] == "m"
    assert ds.attrs["Conventions"] == "CF-1.63"
    assert ds.attrs["time_coverage_start"] < ds.attrs["time_coverage_end"]
    o = open_emit(obs, ortho=False)
    assert o.obs.dims == ("downtrack", "crosstrack", "observation_bands")
    assert list(o.observation_bands.values) == EMIT_OBS_NAMES
    # The location group is in the observation file too, with the same table.
    np.testing.assert_array_equal(o.lon.values, ds.lon.values)
    np.testing.assert_array_equal(o.glt_x.values, ds.glt_x.values)
    np.testing.assert_array_equal(o.glt_y.values, ds.glt_y.values)
    assert list(o.attrs["geotransform"]) == list(ds.attrs["geotransform"])


def test_emit_reader_on_the_map_places_the_library_values(emit_export):
    import pyproj

    path, rdn, obs, scene, radiance, lon, lat = emit_export
    out, glt, valid = open_emit(rdn, ortho=True)
    gt = out.attrs["geotransform"]
    assert gt[2] == 0 and gt[4] == 0 and gt[1] == -gt[5] > 0
    crs = pyproj.CRS.from_wkt(out.attrs["spatial_ref"])
    assert out.rio.crs.to_epsg() == crs.to_epsg()
    # Longitude and latitude, as EMIT's products and tools have them.
    assert crs.to_epsg() == 4326
    assert lon[np.isfinite(lon)].min() - gt[1] <= gt[0] <= lon[np.isfinite(lon)].min()
    assert lat[np.isfinite(lat)].max() <= gt[3] <= lat[np.isfinite(lat)].max() + gt[1]
    # Most of the grid over the scene is filled; the corners of a turned
    # scene are not.
    assert 0.3 < valid.mean() < 1.0
    rows, cols = np.nonzero(valid)
    line, pixel = glt[valid, 1], glt[valid, 0]
    want = radiance[line, pixel, :]
    got = out.radiance.values[rows, cols, :]
    np.testing.assert_array_equal(got, want)  # the scene's fills stay NaN
    assert np.all(out.radiance.values[~valid] == -9999.0)
    # Each value stands within a cell of its pixel (on a grid square in
    # degrees a pixel spans more of a cell across than along the meridian).
    to_map = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    x, y = to_map.transform(lon[line, pixel], lat[line, pixel])
    cx, cy = out.x.values[cols], out.y.values[rows]
    distance = np.hypot(x - cx, y - cy)
    assert distance.max() <= gt[1], distance.max()
    # Nearly every scene pixel is on the map: on a grid of the scene's own
    # pixel size, nearest neighbour only drops the pixels that share a cell
    # with one nearer its centre (a few in a hundred on a turned grid).
    assert len(set(zip(line, pixel))) >= 0.85 * scene.lines * scene.pixels
    o, oglt, ovalid = open_emit(obs, ortho=True)
    assert np.array_equal(ovalid, valid)
    assert o.obs.shape == valid.shape + (11,)


def test_hytools_lookups(emit_export):
    import h5py
    import pyproj

    path, rdn, obs, scene, radiance, lon, lat = emit_export
    with h5py.File(rdn, "r") as f:
        wkt = f.attrs["spatial_ref"]
        wkt = wkt.decode() if isinstance(wkt, bytes) else wkt
        assert pyproj.CRS.from_wkt(wkt).to_epsg() == 4326
        # hytools' EMIT reader: the bad bands are those not good.
        good = f["sensor_band_parameters"]["good_wavelengths"][()]
        assert good.shape == (scene.bands,) and np.all(good == 1)
        transform = list(f.attrs["geotransform"])
        assert len(transform) == 6
        glt_x = f["location"]["glt_x"][()]
        glt_y = f["location"]["glt_y"][()]
        assert glt_x.dtype == np.int32 and glt_y.dtype == np.int32
        assert glt_x.shape == glt_y.shape == (len(f["ortho_y"]), len(f["ortho_x"]))
        assert glt_x.max() == scene.pixels and glt_y.max() == scene.lines
        assert glt_x[glt_x > 0].min() == 1 and np.array_equal(glt_x == 0, glt_y == 0)
        wave = f["sensor_band_parameters"]["wavelengths"][()]
        assert wave.dtype == np.float32
        np.testing.assert_array_equal(wave, scene.wave.astype(np.float32))
        data = f["radiance"]
        assert data.shape == (scene.lines, scene.pixels, scene.bands)
        no_data = data.attrs["_FillValue"][0]
        assert no_data == -9999.0
        got = data[()]
        np.testing.assert_array_equal(np.where(got == no_data, np.nan, got), radiance)
        for name in ("lon", "lat", "elev"):
            assert f["location"][name].attrs["_FillValue"][0] == -9999.0
    with h5py.File(obs, "r") as f:
        names = [n.decode() if isinstance(n, bytes) else n
                 for n in f["sensor_band_parameters"]["observation_bands"][()]]
        assert names == EMIT_OBS_NAMES
        assert f["obs"].attrs["_FillValue"][0] == -9999.0
        assert np.array_equal(f["location"]["glt_x"][()], glt_x)
        assert list(f.attrs["geotransform"]) == transform


def gdalinfo(path):
    import json
    import subprocess

    result = subprocess.run(["gdalinfo", "-json", path], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def read_tif(path):
    from osgeo import gdal

    ds = gdal.Open(path)
    return ds.ReadAsArray(), ds.GetGeoTransform()


@pytest.fixture(scope="module")
def ortho(emit_export, tmp_path_factory):
    """`vorpa ortho` of the scene in each content, beside its EMIT export."""
    path, wave = emit_export[0], emit_export[3].wave
    out = tmp_path_factory.mktemp("ortho")
    files = {}
    span = "552,%r:%r" % (wave[1], wave[3])  # bands 1 to 3, both ends included
    for name, extra in (("radiance", []), ("glt", ["--glt"]), ("geometry", ["--geometry"]),
                        ("rgb", ["--rgb"]), ("some", ["--bands", "0,5:7"]),
                        ("near", ["--wavelengths", span])):
        files[name] = str(out / (name + ".tif"))
        run_cli("ortho", path, "-o", files[name], "--tile", "16", "--quiet", *extra)
    return files


def test_ortho_is_a_cloud_optimized_geotiff_with_the_crs_and_wavelengths(emit_export, ortho):
    import xarray as xr

    path, rdn, obs, scene, radiance, lon, lat = emit_export
    epsg = 32611 if scene.kind == "aviris" else 32610
    info = gdalinfo(ortho["radiance"])
    assert info["driverShortName"] == "GTiff"
    assert info["metadata"]["IMAGE_STRUCTURE"]["LAYOUT"] == "COG"
    assert info["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"] == "DEFLATE"
    assert info["stac"]["proj:epsg"] == epsg
    assert 'ID["EPSG",%d]' % epsg in info["coordinateSystem"]["wkt"]
    assert len(info["bands"]) == scene.bands
    for b, band in enumerate(info["bands"]):
        assert band["block"] == [16, 16]
        assert band["type"] == "Float32" and band["noDataValue"] == -9999.0
        meta = band["metadata"][""]
        # The shortest text that reads back exactly.
        number = float
        assert number(meta["wavelength"]) == scene.wave[b]
        assert number(meta["fwhm"]) == scene.fwhm[b]
        assert meta["wavelength_units"] == "nm"
        # Tiles of 16 cells: the grid is larger, so there are overviews.
        half = np.array(info["size"]) / 2
        assert np.all(np.abs(np.array(band["overviews"][0]["size"]) - half) <= 1)
    # The map stays on the scene's UTM grid, the EMIT layout's table is in
    # degrees: both name nearly every pixel of the scene, the same ones.
    with xr.open_dataset(rdn, engine="h5netcdf") as ds:
        assert info["geoTransform"][0] > 1000.0 and abs(ds.attrs["geotransform"][0]) <= 180.0
    with xr.open_dataset(rdn, engine="h5netcdf", group="location", mask_and_scale=False) as loc:
        glt, _ = read_tif(ortho["glt"])
        named = [set(zip(y[y > 0].tolist(), x[x > 0].tolist()))
                 for x, y in ((glt[0], glt[1]), (loc.glt_x.values, loc.glt_y.values))]
        assert len(named[0] & named[1]) >= 0.85 * scene.lines * scene.pixels
    assert [b["description"] for b in gdalinfo(ortho["glt"])["bands"]] == ["glt_x", "glt_y"]
    number = float
    some = [number(b["metadata"][""]["wavelength"]) for b in gdalinfo(ortho["some"])["bands"]]
    assert some == [scene.wave[0], scene.wave[5], scene.wave[6]]
    near = [number(b["metadata"][""]["wavelength"]) for b in gdalinfo(ortho["near"])["bands"]]
    nearest = scene.wave[np.argmin(np.abs(scene.wave - 552.0))]
    assert near == [nearest] + list(scene.wave[1:4])


def test_ortho_values_are_the_scene_values_at_the_table_pixels(emit_export, ortho):
    path, rdn, obs, scene, radiance, lon, lat = emit_export
    (gx, gy), _ = read_tif(ortho["glt"])
    filled = gx > 0
    line, pixel = gy[filled] - 1, gx[filled] - 1
    data, _ = read_tif(ortho["radiance"])
    want = np.where(np.isnan(radiance), -9999.0, radiance)[line, pixel, :].T
    np.testing.assert_array_equal(data[:, filled], want)
    assert np.all(data[:, ~filled] == -9999.0)
    # The geometry: the EMIT export's observation bands and elevation.
    import xarray as xr

    geometry, _ = read_tif(ortho["geometry"])
    names = [b["description"] for b in gdalinfo(ortho["geometry"])["bands"]]
    assert names == EMIT_OBS_NAMES + ["Elevation (m)"]
    with xr.open_dataset(obs, mask_and_scale=False) as o, \
            xr.open_dataset(obs, group="location", mask_and_scale=False) as loc:
        np.testing.assert_array_equal(geometry[:11, filled], o.obs.values[line, pixel, :].T)
        np.testing.assert_array_equal(geometry[11, filled],
                                      loc.elev.values[line, pixel].astype(np.float32))
    # The true-colour picture: 1..255 where every channel has a value.
    rgb_info = gdalinfo(ortho["rgb"])
    assert [b["colorInterpretation"] for b in rgb_info["bands"]] == ["Red", "Green", "Blue"]
    assert all(b["type"] == "Byte" and b["noDataValue"] == 0 for b in rgb_info["bands"])
    rgb, _ = read_tif(ortho["rgb"])
    picked = [int(np.argmin(np.abs(scene.wave - nm))) for nm in (640.0, 550.0, 460.0)]
    have = np.all(~np.isnan(radiance[line, pixel][:, picked]), axis=1)
    assert np.all(rgb[:, ~filled] == 0)
    assert np.all(rgb[:, filled][:, have] > 0) and np.all(rgb[:, filled][:, ~have] == 0)
    # Brighter radiance, brighter picture: the stretch keeps the order.
    red = radiance[line, pixel, picked[0]][have]
    assert np.all(np.diff(rgb[0, filled][have][np.argsort(red, kind="stable")].astype(int)) >= 0)


def test_ortho_refuses_two_contents_and_bad_lists(tmp_path):
    import subprocess

    from test_exports import CLI, ROOT

    cases = [
        (["--rgb", "--glt"], "give one of --bands, --wavelengths, --geometry, --rgb and --glt"),
        (["--bands", "0,30"], "--bands: '30' is not a band of the scene's 0 to 29"),
        (["--bands", "5:5"], "--bands: '5:5' is not a range A:B within the scene's 0:30"),
        (["--wavelengths", "2000:2100"], "no band of the scene lies within 2000:2100 nm"),
        (["--tile", "20"], "--tile needs a multiple of 16 from 16 to 4096, not '20'"),
        (["--resolution", "0"], "--resolution needs a positive size in metres, not '0'"),
        (["--elevation", "5"], "--elevation and --dem apply to --geometry"),
        (["--geometry", "--elevation", "5", "--dem", "x.tif"],
         "give either --elevation or --dem, not both"),
    ]
    for extra, message in cases:
        out = str(tmp_path / "x.tif")
        r = subprocess.run([CLI, "ortho", PRISM, "-o", out, *extra], cwd=ROOT,
                           capture_output=True, text=True)
        assert r.returncode == 2, (extra, r.stderr)
        assert message in r.stderr, (extra, r.stderr)
        assert not list(tmp_path.iterdir())


def test_ortho_geometry_on_a_terrain_model_is_the_emit_export_on_it(tmp_path):
    import xarray as xr

    from test_terrain import models, write_model

    x0, y0, z = models()
    dem = str(tmp_path / "cone.tif")
    write_model(dem, z["cone"], x0, y0)
    nc, tif = str(tmp_path / "scene.nc"), str(tmp_path / "geometry.tif")
    run_cli("export", PRISM, "--layout", "emit", "-o", nc, "--dem", dem, "--quiet")
    run_cli("ortho", PRISM, "--geometry", "--dem", dem, "-o", tif, "--quiet")
    geometry, _ = read_tif(tif)
    # The map's own table (the EMIT layout's is in degrees, the map in UTM).
    table = str(tmp_path / "glt.tif")
    run_cli("ortho", PRISM, "--glt", "-o", table, "--quiet")
    (gx, gy), _ = read_tif(table)
    with xr.open_dataset(nc[:-3] + "_obs.nc", mask_and_scale=False) as o, \
            xr.open_dataset(nc, group="location", mask_and_scale=False) as loc:
        filled = gx > 0
        line, pixel = gy[filled] - 1, gx[filled] - 1
        np.testing.assert_array_equal(geometry[:11, filled], o.obs.values[line, pixel, :].T)
        ground = loc.elev.values[line, pixel].astype(np.float32)
        np.testing.assert_array_equal(geometry[11, filled], ground)
    # The cone is there: the ground rises across the scene, its slopes are
    # not flat.
    assert np.ptp(ground) > 10.0
    assert np.all(geometry[6, filled][geometry[6, filled] != -9999.0] > 0.0)


# Tiles of 256 cells (and their first overview's 128) are deflated by ISA-L,
# smaller ones by libdeflate.
@pytest.mark.parametrize("tile", ["16", "256"])
@pytest.mark.parametrize("path", [PRISM, AVIRIS_NAV], ids=["prism", "aviris-nav"])
def test_ortho_is_the_same_file_on_any_number_of_threads(tmp_path, path, tile):
    files = []
    for threads in ("1", "5", "7"):
        files.append(tmp_path / ("t%s.tif" % threads))
        run_cli("ortho", path, "-o", str(files[-1]), "--threads", threads, "--tile", tile,
                "--quiet")
    assert files[0].read_bytes() == files[1].read_bytes()
    assert files[0].read_bytes() == files[2].read_bytes()
    if tile == "256":
        assert_valid_cog(str(files[0]))


def percentile(values, p):
    """The p-th percentile the command's stretch takes: linear between the
    two nearest order statistics."""
    ordered = np.sort(values.astype(np.float64))
    position = p / 100.0 * (ordered.size - 1)
    lower = int(np.floor(position))
    if lower >= ordered.size - 1:
        return ordered[-1]
    return ordered[lower] + (position - lower) * (ordered[lower + 1] - ordered[lower])


def expected_rgb(radiance, picked, line, pixel):
    """The true-colour channels of the filled cells: each channel stretched
    from its 2nd to 98th percentile over every value of the scene to 1..255,
    0 in every channel of a cell that lacks one."""
    out = []
    for b in picked:
        band = radiance[:, :, b]
        valid = band[~np.isnan(band)]
        low, high = percentile(valid, 2.0), percentile(valid, 98.0)
        v = band[line, pixel].astype(np.float64)
        t = np.clip((v - low) / (high - low), 0.0, 1.0) if high > low else np.full(v.shape, 0.5)
        out.append(np.where(np.isnan(v), 0, np.floor(1.0 + 254.0 * t + 0.5)).astype(np.uint8))
    out = np.array(out)
    out[:, np.any(out == 0, axis=0)] = 0
    return out


def assert_valid_cog(path):
    from osgeo import gdal
    from osgeo_utils.samples.validate_cloud_optimized_geotiff import validate

    warnings, errors, _ = validate(gdal.Open(path), full_check=True)
    assert errors == [], (path, errors)


def assert_overviews_are_the_cells_at_their_centres(path, tile):
    """Bands stored apart; overviews halving the grid while it is larger than
    a tile, each overview cell the full-resolution cell at the centre of
    those it stands for (the lower right of the middle four), the last row
    and column taking the edge's."""
    from osgeo import gdal

    ds = gdal.Open(path)
    assert ds.GetMetadata("IMAGE_STRUCTURE")["INTERLEAVE"] == "BAND"
    for b in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(b)
        full = band.ReadAsArray()
        levels, size = 0, max(full.shape)
        while size > tile:
            levels, size = levels + 1, -(-size // 2)
        assert band.GetOverviewCount() == levels
        for k in range(band.GetOverviewCount()):
            ovr = band.GetOverview(k).ReadAsArray()
            f = 2 ** (k + 1)
            assert ovr.shape == tuple(-(-n // f) for n in full.shape)
            rows = np.minimum(np.arange(ovr.shape[0]) * f + f // 2, full.shape[0] - 1)
            cols = np.minimum(np.arange(ovr.shape[1]) * f + f // 2, full.shape[1] - 1)
            np.testing.assert_array_equal(ovr, full[np.ix_(rows, cols)])


@pytest.mark.parametrize("content", [[], ["--rgb"], ["--glt"]], ids=["radiance", "rgb", "glt"])
def test_ortho_overviews_filled_together_are_the_cells_at_their_centres(tmp_path, content):
    """Tiles of 64 on a grid of four times the scene's cells: the two overview
    levels over one full-resolution tile's ground (tiles of 32 and 16) are
    filled together from one read of its lines; their cells are still the
    full-resolution cells at their centres, the full resolution is that of
    tiles of 16, and the file the same on 1 and 7 threads."""
    from osgeo import gdal

    table = tmp_path / "table.tif"
    run_cli("ortho", PRISM, "-o", str(table), "--glt", "--quiet")
    cell = gdal.Open(str(table)).GetGeoTransform()[1]
    fine = repr(cell / 4)
    files = {}
    for tile, threads in (("64", "1"), ("64", "7"), ("16", "7")):
        files[tile, threads] = tmp_path / ("map-%s-%s.tif" % (tile, threads))
        run_cli("ortho", PRISM, "-o", str(files[tile, threads]), "--resolution", fine,
                "--tile", tile, "--threads", threads, "--quiet", *content)
    assert files["64", "1"].read_bytes() == files["64", "7"].read_bytes()
    path = str(files["64", "7"])
    assert gdal.Open(path).GetRasterBand(1).GetOverviewCount() >= 2
    assert_valid_cog(path)
    assert_overviews_are_the_cells_at_their_centres(path, 64)
    np.testing.assert_array_equal(read_tif(path)[0], read_tif(str(files["16", "7"]))[0])


def test_ortho_map_contents_are_the_same_on_1_2_and_7_threads(emit_export, tmp_path):
    """Every content of the map: the scene's values at the table's pixels, in
    a valid Cloud-Optimized GeoTIFF that is the same file on any number of
    threads."""
    path, rdn, obs, scene, radiance, lon, lat = emit_export
    contents = {"radiance": [], "glt": ["--glt"], "rgb": ["--rgb"], "some": ["--bands", "0,5:7"]}
    maps = {}
    for name, extra in contents.items():
        files = []
        for threads in ("1", "2", "7"):
            files.append(tmp_path / ("%s-%s.tif" % (name, threads)))
            run_cli("ortho", path, "-o", str(files[-1]), "--threads", threads, "--tile", "16",
                    "--quiet", *extra)
        assert files[1].read_bytes() == files[0].read_bytes(), name
        assert files[2].read_bytes() == files[0].read_bytes(), name
        assert_valid_cog(str(files[0]))
        maps[name], _ = read_tif(str(files[0]))
        assert_overviews_are_the_cells_at_their_centres(str(files[0]), 16)
    gx, gy = maps["glt"]
    filled = gx > 0
    line, pixel = gy[filled] - 1, gx[filled] - 1
    assert np.all(gy[~filled] == 0) and np.all(gy[filled] > 0)
    want = np.where(np.isnan(radiance), -9999.0, radiance)[line, pixel, :].T
    np.testing.assert_array_equal(maps["radiance"][:, filled], want)
    assert np.all(maps["radiance"][:, ~filled] == -9999.0)
    np.testing.assert_array_equal(maps["some"][:, filled], want[[0, 5, 6]])
    assert np.all(maps["some"][:, ~filled] == -9999.0)
    picked = [int(np.argmin(np.abs(scene.wave - nm))) for nm in (640.0, 550.0, 460.0)]
    np.testing.assert_array_equal(maps["rgb"][:, filled],
                                  expected_rgb(radiance, picked, line, pixel))
    assert np.all(maps["rgb"][:, ~filled] == 0)


@pytest.mark.parametrize("path", [PRISM, AVIRIS_NAV], ids=["prism", "aviris-nav"])
def test_ortho_in_degrees_is_the_emit_layouts_grid_and_table(tmp_path, path):
    import subprocess

    import xarray as xr

    from test_exports import CLI, ROOT

    nc, table = str(tmp_path / "scene.nc"), str(tmp_path / "glt.tif")
    run_cli("export", path, "--layout", "emit", "-o", nc, "--quiet")
    run_cli("ortho", path, "--glt", "--crs", "EPSG:4326", "-o", table, "--quiet")
    info = gdalinfo(table)
    assert info["stac"]["proj:epsg"] == 4326
    (gx, gy), _ = read_tif(table)
    with xr.open_dataset(nc, engine="h5netcdf") as ds:
        np.testing.assert_allclose(info["geoTransform"], ds.attrs["geotransform"], rtol=0,
                                   atol=1e-12)
    with xr.open_dataset(nc, engine="h5netcdf", group="location", mask_and_scale=False) as loc:
        np.testing.assert_array_equal(gx, loc.glt_x.values)
        np.testing.assert_array_equal(gy, loc.glt_y.values)
    r = subprocess.run([CLI, "ortho", path, "--glt", "--crs", "EPSG:3857", "-o", table,
                        "--force"], cwd=ROOT, capture_output=True, text=True)
    assert r.returncode == 2
    assert r.stderr.startswith("vorpa ortho: --crs needs EPSG:4326 or UTM, not 'EPSG:3857'")
