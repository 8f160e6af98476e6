"""The Python package `vorpa`: scenes opened, read and turned into datasets,
compared value for value with what the C interface gives, and failures raised
as VorpaError without ending the interpreter."""
import logging
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import vorpa

FIELDS = ("lon", "lat", "sensor_zenith", "sensor_azimuth", "solar_zenith", "solar_azimuth")


def c_lines(build_dir, tmp_path, header, nav="", gain=""):
    """Every line of a scene as the C interface leaves it in the record
    (tests/python/scene_dump.c), as a list of dicts of arrays."""
    out = tmp_path / "dump.bin"
    extra = [nav, gain] if nav else []
    subprocess.run([str(build_dir / "tests" / "scene_dump"), header, str(out), *extra],
                   check=True, stdout=subprocess.DEVNULL)
    raw = out.read_bytes()
    nscan, npix, nb = np.frombuffer(raw, np.int32, 3)
    offset = 12
    lines = []

    def take(dtype, count):
        nonlocal offset
        values = np.frombuffer(raw, dtype, count, offset)
        offset += values.nbytes
        return values

    for _ in range(nscan):
        line = {"unix_time": take(np.float64, 1)[0], "altitude": take(np.float64, 1)[0]}
        for name, dtype in zip(FIELDS, (np.float64,) * 2 + (np.float32,) * 4):
            line[name] = take(dtype, npix)
        line["Lt"] = take(np.float32, npix * nb)
        lines.append(line)
    assert offset == len(raw)
    return lines, int(npix), int(nb)


def expect_same_as_c(scene, expected, npix, nb, pixel_major, metres):
    assert (scene.lines, scene.pixels, scene.bands) == (len(expected), npix, nb)
    for i, want in enumerate(expected):
        got = scene.read(i)
        assert got.unix_time == want["unix_time"], i
        assert got.time == np.datetime64(int(round(want["unix_time"] * 1e6)) * 1000, "ns")
        assert got.altitude == (want["altitude"] / 1000.0 if metres else want["altitude"]), i
        for name in FIELDS:
            value = getattr(got, name)
            assert value.dtype == want[name].dtype, name
            np.testing.assert_array_equal(value, want[name], err_msg=f"{name} line {i}")
        order = (npix, nb) if pixel_major else (nb, npix)
        radiance = want["Lt"].reshape(order)
        assert got.radiance.shape == (npix, nb) and got.radiance.dtype == np.float32
        np.testing.assert_array_equal(got.radiance, radiance if pixel_major else radiance.T)


def test_failure_then_every_bundled_scene_reads_as_the_c_interface(
        samples, build_dir, tmp_path):
    bad = tmp_path / "f180522t01p00r07rdn_e_sc01_ort_img.hdr"
    bad.write_text("ENVI\nsamples = 3\nlines = 2\nbands = 4\ninterleave = bsq\n")
    with pytest.raises(vorpa.VorpaError) as failure:
        vorpa.open(bad)
    assert failure.value.status == 1
    assert failure.value.message == "Interleave = bsq is not supported"
    assert str(failure.value) == failure.value.message

    for header, nav, gain, pixel_major, metres in [
            (samples["prism"], "", "", True, False),
            (samples["aviris"], "", "", False, True),  # the ephemeris gives metres
            (samples["aviris_nav"], samples["aviris_track"], samples["aviris_gains"], False,
             False)]:
        expected, npix, nb = c_lines(build_dir, tmp_path, header, nav, gain)
        with vorpa.open(header, nav=nav or None, gain=gain or None) as scene:
            expect_same_as_c(scene, expected, npix, nb, pixel_major, metres)


def test_a_scene_read_twice_gives_identical_arrays_kept_by_the_caller(samples):
    for header in (samples["prism"], samples["aviris"]):
        with vorpa.open(header) as scene:
            first = list(scene)
            kept = [line.radiance.copy() for line in first]
            second = [scene.read(i) for i in range(scene.lines)]
            assert len(first) == scene.lines == len(scene)
            for a, b, k in zip(first, second, kept):
                assert a.unix_time == b.unix_time and a.altitude == b.altitude
                for name in FIELDS + ("radiance",):
                    np.testing.assert_array_equal(getattr(a, name), getattr(b, name))
                # Reading on did not change what an earlier read returned.
                np.testing.assert_array_equal(a.radiance, k)
                assert not np.shares_memory(a.radiance, b.radiance)


def test_scene_description(samples, monkeypatch, root):
    with vorpa.open(samples["prism"]) as scene:
        assert scene.instrument == "PRISM"
        assert (scene.lines, scene.pixels, scene.bands) == (40, 36, 30)
        assert scene.wavelength.dtype == np.float64 and scene.wavelength.shape == (30,)
        # The header's micrometres, rounded to float32, times 1000.
        assert scene.wavelength[0] == float(np.float32(0.35)) * 1000.0
        assert scene.wavelength[-1] == float(np.float32(1.05)) * 1000.0
        assert scene.fwhm.shape == (30,)
        assert scene.start_time == np.datetime64("2016-01-18T16:36:46", "ns")
        assert scene.end_time == np.datetime64("2016-01-18T16:37:00", "ns")
        assert scene.files == [samples["prism"], samples["prism"][:-4]]
        assert scene.read(0).time == scene.start_time
        assert scene.read(39).time == scene.end_time
    # A descriptor names its files relative to the working directory.
    monkeypatch.chdir(root)
    with vorpa.open(samples["descriptor"]) as scene:
        assert scene.instrument == "AVIRIS"
        assert scene.files == ["samples/aviris/f100517t01p00r11rdn_b_sc01_ort_img.hdr",
                               "samples/aviris/f100517t01p00r11rdn_b_sc01_ort_img",
                               "samples/aviris/f100517t01p00r11rdn_b_nav.txt",
                               "samples/aviris/f100517t01p00r11rdn_b_gains.txt"]
        assert scene.start_time == scene.read(0).time
        assert scene.end_time == scene.read(scene.lines - 1).time
    with vorpa.open(samples["aviris"]) as scene:
        assert scene.files[-1].endswith("f180522t01p00r07rdn_e.gain")
        assert scene.start_time == scene.read(0).time
        assert scene.end_time == scene.read(scene.lines - 1).time
        assert scene.end_time > scene.start_time


def test_to_xarray(samples):
    with vorpa.open(samples["aviris"]) as scene:
        lines = list(scene)
        ds = scene.to_xarray()
        assert dict(ds.sizes) == {"line": scene.lines, "pixel": scene.pixels,
                                  "band": scene.bands}
        assert ds.radiance.dims == ("line", "pixel", "band")
        assert ds.radiance.attrs["units"] == "uW cm-2 nm-1 sr-1"
        assert ds.lon.attrs == {"long_name": "longitude", "standard_name": "longitude",
                                "units": "degrees_east"}
        assert ds.solar_zenith.attrs["standard_name"] == "solar_zenith_angle"
        assert ds.wavelength.attrs["standard_name"] == "radiation_wavelength"
        assert ds.altitude.attrs["units"] == "km"
        assert ds.attrs["instrument"] == "AVIRIS"
        for i, line in enumerate(lines):
            assert ds.time.values[i] == line.time
            np.testing.assert_array_equal(ds.lat.values[i], line.lat)
            expected = np.where(line.radiance == -32767.0, np.nan, line.radiance)
            np.testing.assert_array_equal(ds.radiance.values[i], expected)
        assert np.isnan(ds.radiance.values).any()  # the sample has non-positive samples

        nearest = int(np.abs(scene.wavelength - 550.0).argmin())
        picked = ds.radiance.sel(wavelength=550, method="nearest")
        assert picked.dims == ("line", "pixel")
        assert int(picked.band) == nearest
        np.testing.assert_array_equal(picked.values, ds.radiance.values[:, :, nearest])

        # Some lines and bands: the lines are still read from the first one.
        part = scene.to_xarray(lines=[3, 1], bands=[5, 0])
        assert list(part.line.values) == [1, 3] and list(part.band.values) == [5, 0]
        np.testing.assert_array_equal(part.radiance.values,
                                      ds.radiance.values[[1, 3]][:, :, [5, 0]])
        window = scene.to_xarray(lines=slice(2, 4), bands=(500.0, 900.0))
        inside = np.flatnonzero((scene.wavelength >= 500) & (scene.wavelength <= 900))
        assert list(window.band.values) == list(inside) and list(window.line.values) == [2, 3]
        np.testing.assert_array_equal(window.wavelength.values, scene.wavelength[inside])
        with pytest.raises(ValueError):
            scene.to_xarray(bands=(3000.0, 4000.0))
        with pytest.raises(IndexError):
            scene.to_xarray(lines=[scene.lines])


def test_failures_raise_and_the_interpreter_goes_on(samples, tmp_path):
    cases = [
        (tmp_path / "prm20160118t163646_rdn_ort.hdr", -1,
         r"-E- src/libvorpa/read_prism line \d+: unable to open .*prm20160118t163646_rdn_ort\.hdr"),
        (tmp_path / "nonexist.hdr", -1,
         r"-E- src/libvorpa/read_aviris line \d+: unable to open .*nonexist\.hdr"),
    ]
    (tmp_path / "notes.txt").write_text("nothing here\n")
    cases.append((tmp_path / "notes.txt", -1, r".*notes\.txt: not a scene header .*"))
    for path, status, message in cases:
        with pytest.raises(vorpa.VorpaError, match=message) as failure:
            vorpa.open(path)
        assert failure.value.status == status
    with pytest.raises(ValueError):
        vorpa.open(samples["prism"], gain="g.txt")

    scene = vorpa.open(samples["prism"])
    with pytest.raises(vorpa.VorpaError,
                       match=r"read_prism line \d+: scan line 40 is outside the scene \(0 to 39\)$"):
        scene.read(40)
    first = scene.read(0)
    scene.close()
    assert scene.closed
    with pytest.raises(ValueError):
        scene.read(0)
    with vorpa.open(samples["prism"]) as again:
        np.testing.assert_array_equal(again.read(0).radiance, first.radiance)


def test_progress_lines_go_to_the_vorpa_logger(samples, caplog, capfd):
    with caplog.at_level(logging.INFO, logger="vorpa"):
        vorpa.open(samples["prism"]).close()
    messages = [r.getMessage() for r in caplog.records if r.name == "vorpa"]
    assert "Date of prism flight: 2016-01-18T16:36:46.000Z" in messages
    assert capfd.readouterr().out == ""


def test_threads_share_the_library_safely(samples):
    with vorpa.open(samples["prism"]) as scene:
        expected = [line.radiance for line in scene]
    results = {}

    def read_all(key):
        with vorpa.open(samples["prism"]) as own:
            results[key] = [own.read(i).radiance for i in range(own.lines)]

    threads = [threading.Thread(target=read_all, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for key in range(3):
        for got, want in zip(results[key], expected):
            np.testing.assert_array_equal(got, want)


def test_installed_package_imports_from_the_prefix(build_dir, tmp_path, samples):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    site = [p for p in prefix.glob("lib/python3*/site-packages") if (p / "vorpa").is_dir()]
    assert len(site) == 1, list(prefix.rglob("vorpa"))
    code = ("import vorpa, sys; s = vorpa.open(sys.argv[1]); "
            "print(vorpa.__file__, s.lines, float(s.read(0).lon[0]))")
    env = dict(os.environ, PYTHONPATH=str(site[0]))
    out = subprocess.run([sys.executable, "-c", code, samples["prism"]], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    assert out[0].startswith(str(site[0]))
    assert out[1] == "40"
