"""The Python package `vorpa` on the scene handle: every field read from
Python equals what the C interface gives (tests/python/handle_dump.c) bit for
bit, in any order and from many threads; the sequence and selection rules;
errors as OSErrors that cross processes; a quiet logger; the installed
package."""
import concurrent.futures
import logging
import multiprocessing
import os
import pathlib
import pickle
import random
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vorpa

PER_PIXEL = (("lon", np.float64), ("lat", np.float64), ("sensor_zenith", np.float32),
             ("sensor_azimuth", np.float32), ("solar_zenith", np.float32),
             ("solar_azimuth", np.float32), ("time", np.float64), ("quality", np.uint8))


def c_dump(build_dir, tmp_path, path, *options):
    """Every field of every line as the C interface reads it in one call."""
    out = tmp_path / "dump.bin"
    subprocess.run([str(build_dir / "tests" / "handle_dump"), str(path), str(out), *options],
                   check=True)
    raw = out.read_bytes()
    n, npix, nb = (int(v) for v in np.frombuffer(raw, np.int32, 3))
    offset = 12

    def take(dtype, shape):
        nonlocal offset
        values = np.frombuffer(raw, dtype, int(np.prod(shape)), offset).reshape(shape)
        offset += values.nbytes
        return values

    fields = {"line_time": take(np.float64, (n,)), "altitude": take(np.float64, (n,))}
    for name, dtype in PER_PIXEL:
        fields[name] = take(dtype, (n, npix))
    fields["radiance"] = take(np.float32, (n, npix, nb))
    assert offset == len(raw)
    return fields


def scene_cases(samples):
    """(path, vorpa.open keywords, scene_dump options) of every bundled scene."""
    return [
        (samples["prism"], {}, []),
        (samples["aviris"], {}, []),
        (samples["aviris_nav"], {"nav": samples["aviris_track"], "gain": samples["aviris_gains"]},
         ["--nav", samples["aviris_track"], "--gain", samples["aviris_gains"]]),
        (samples["descriptor"], {}, []),
        (samples["prism"], {"positive": True}, ["--positive"]),
        (samples["prism"], {"positions": "grid"}, ["--grid"]),
        (samples["aviris"], {"positions": "grid"}, ["--grid"]),
    ]


def test_every_bundled_scene_reads_as_the_c_interface_in_any_order_on_many_threads(
        samples, build_dir, tmp_path, root, monkeypatch):
    monkeypatch.chdir(root)  # the descriptor names its files from the project root
    for path, keywords, options in scene_cases(samples):
        want = c_dump(build_dir, tmp_path, path, *options)
        with vorpa.open(path, **keywords) as scene:
            assert (scene.lines, scene.pixels, scene.bands) == want["radiance"].shape
            order = list(range(scene.lines))
            random.Random(7).shuffle(order)
            got = {}
            lock = threading.Lock()

            def read(line):
                values = scene.read_fields(line, vorpa.FIELDS)
                with lock:
                    got[line] = values

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(read, order))
            for name in vorpa.FIELDS:
                stacked = np.concatenate([got[k][name] for k in range(scene.lines)])
                assert stacked.dtype == want[name].dtype, name
                np.testing.assert_array_equal(stacked, want[name], err_msg=f"{path} {name}")
            # One call for all the lines, and the Line of one line.
            whole = scene.read_fields(None, vorpa.FIELDS)
            for name in vorpa.FIELDS:
                assert whole[name].tobytes() == want[name].tobytes(), name
            k = order[0]
            line = scene[k]
            assert line.index == k and line.unix_time == want["line_time"][k]
            assert line.altitude == want["altitude"][k]
            assert line.radiance.shape == (scene.pixels, scene.bands)
            for name, _ in PER_PIXEL:
                attr = "pixel_time" if name == "time" else name
                assert getattr(line, attr).tobytes() == want[name][k].tobytes(), name


def test_to_xarray_of_one_line_reads_that_line_alone(samples):
    with vorpa.open(samples["aviris"]) as scene:
        whole = scene.to_xarray()
        last = scene.lines - 1
        before = vorpa.radiance_lines_read()
        one = scene.to_xarray(lines=[last])
        assert vorpa.radiance_lines_read() - before == 1
        np.testing.assert_array_equal(one.Lt.values[:, 0], whole.Lt.values[:, last])
        backwards = scene.to_xarray(lines=slice(None, None, -1))
        np.testing.assert_array_equal(backwards.Lt.values, whole.Lt.values[:, ::-1])
        np.testing.assert_array_equal(backwards.lon.values, whole.lon.values[::-1])


def header_keys(path):
    """The top-level keys of an ENVI header, read independently: a line
    "key = value" outside braces."""
    keys, depth = [], 0
    for line in pathlib.Path(path).read_text().splitlines()[1:]:
        if depth == 0 and "=" in line:
            keys.append(line.split("=", 1)[0].strip().lower())
        depth += line.count("{") - line.count("}")
    return keys


def header_list(path, key):
    text = pathlib.Path(path).read_text()
    start = text.index("{", text.index(f"\n{key} =")) + 1
    return [float(v) for v in text[start:text.index("}", start)].replace("\n", " ").split(",")]


def test_scene_description(samples):
    with vorpa.open(samples["prism"]) as scene:
        assert scene.instrument == "PRISM" and scene.flight_name == "prm20160118t163646"
        assert (scene.lines, scene.pixels, scene.bands) == (40, 36, 30)
        assert scene.wavelength.dtype == np.float64 and scene.wavelength[0] == 350.0
        micrometres = header_list(samples["prism"], "wavelength")
        np.testing.assert_allclose(scene.wavelength, np.array(micrometres) * 1000, rtol=1e-15)
        assert scene.start_time == np.datetime64("2016-01-18T16:36:46", "ns")
        assert scene.end_time == np.datetime64("2016-01-18T16:37:00", "ns")
        assert scene.files[0] == samples["prism"]
        assert scene.files[1] == samples["prism"][:-4]
        assert (scene.utm_zone, scene.south, scene.epsg) == (10, False, 32610)
        assert scene.geotransform is not None and scene.has_grid
        assert list(scene.metadata) == header_keys(samples["prism"])
        assert scene.metadata["samples"] == "36" and scene.metadata["data type"] == "4"
        assert scene.radiance_units == "uW cm-2 nm-1 sr-1"
    with vorpa.open(samples["aviris"]) as scene:
        assert scene.instrument == "AVIRIS" and scene.epsg == 32611
        # Exact to the header's text: 468.10 is 468.1.
        assert scene.wavelength.tolist() == header_list(samples["aviris"], "wavelength")
        assert scene.fwhm.tolist() == header_list(samples["aviris"], "fwhm")
        assert list(scene.metadata) == header_keys(samples["aviris"])
        assert scene.geometry_source == "observation"
        assert scene.start_time == np.datetime64(int(scene[0].unix_time * 1e9), "ns")


def test_selection_rules(samples):
    with vorpa.open(samples["prism"]) as scene:
        n, nb = scene.lines, scene.bands
        assert len(scene) == n and scene[-1].index == n - 1 and scene[0].index == 0
        assert [line.index for line in scene] == list(range(n))
        assert [line.index for line in scene[::-1]] == list(range(n - 1, -1, -1))
        for sl in (slice(2, 9, 3), slice(9, 2, -3), slice(-3, None), slice(None, None, -7),
                   slice(50, 60), slice(5, 5)):
            assert [line.index for line in scene[sl]] == list(range(n))[sl], sl
        wl = scene.wavelength
        good = [
            # (lines, bands) -> (line indices, band indices)
            ((None, None), (list(range(n)), list(range(nb)))),
            ((5, -1), ([5], [nb - 1])),
            ((np.int64(3), np.uint8(2)), ([3], [2])),
            (([5, 3, 3, -1], [4, 0, 4]), ([5, 3, 3, n - 1], [4, 0, 4])),
            ((range(3), np.array([2, 1])), ([0, 1, 2], [2, 1])),
            ((slice(30, None, 4), slice(None, None, -10)),
             (list(range(30, n, 4)), list(range(nb))[::-10])),
            ((None, (400.0, 500.0)),
             (list(range(n)), np.flatnonzero((wl >= 400) & (wl <= 500)).tolist())),
            ((None, (350, 350)), (list(range(n)), [0])),
        ]
        for (lines, bands), (want_lines, want_bands) in good:
            ds = scene.to_xarray(lines=lines, bands=bands)
            assert ds.sizes["number_of_lines"] == len(want_lines)
            np.testing.assert_array_equal(ds.wavelength.values, wl[want_bands])
            full = scene.read_fields(want_lines, ["radiance"])["radiance"]
            expected = np.where(full == vorpa.FILL, np.nan, full)[:, :, want_bands]
            np.testing.assert_array_equal(ds.Lt.values, expected.transpose(2, 0, 1))
        bad = [
            (lambda: scene.read(1.9), TypeError, "not float"),
            (lambda: scene.read(True), TypeError, "bool"),
            (lambda: scene.read("3"), TypeError, "not str"),
            (lambda: scene.read(2**40), IndexError, "outside the scene"),
            (lambda: scene.read(-n - 1), IndexError, "outside the scene"),
            (lambda: scene[n], IndexError, "outside the scene"),
            (lambda: scene[1.0:3], TypeError, "slice takes integers"),
            (lambda: scene.to_xarray(lines=[0, n]), IndexError, "outside the scene"),
            (lambda: scene.to_xarray(lines=[0.5]), TypeError, "not float"),
            (lambda: scene.to_xarray(lines=(0, 1)), TypeError, "only bands take"),
            (lambda: scene.to_xarray(lines=np.array([1.0])), TypeError, "array of float64"),
            (lambda: scene.to_xarray(bands=[nb]), IndexError, "outside the scene"),
            (lambda: scene.to_xarray(bands=-nb - 1), IndexError, "outside the scene"),
            (lambda: scene.to_xarray(bands=(3000.0, 4000.0)), IndexError, "no band lies"),
            (lambda: scene.to_xarray(bands=(400.0,)), TypeError, "two numbers"),
            (lambda: scene.to_xarray(bands="red"), TypeError, "string"),
        ]
        for call, error, words in bad:
            with pytest.raises(error, match=words):
                call()


def test_paths_as_str_bytes_and_pathlike(samples, tmp_path):
    for path in (samples["prism"], os.fsencode(samples["prism"]), pathlib.Path(samples["prism"])):
        with vorpa.open(path) as scene:
            assert scene.path == samples["prism"] and scene.lines == 40
    with pytest.raises(TypeError, match="str, bytes or os.PathLike"):
        vorpa.open(40)
    # A folder whose name is not UTF-8.
    folder = os.path.join(os.fsencode(tmp_path), b"scenes\xff")
    os.mkdir(folder)
    header = os.path.join(folder, os.fsencode(os.path.basename(samples["prism"])))
    for source, target in ((samples["prism"], header), (samples["prism"][:-4], header[:-4])):
        with open(source, "rb") as f, open(target, "wb") as g:
            g.write(f.read())
    with vorpa.open(header) as scene:
        assert os.fsencode(scene.path) == header and scene.lines == 40
        assert os.fsencode(scene.files[1]) == header[:-4]
    missing = os.path.join(folder, b"nonexist.hdr")
    with pytest.raises(FileNotFoundError) as caught:
        vorpa.open(missing)
    assert os.fsencode(caught.value.message) == missing + b": No such file or directory"


def prism_copy(tmp_path, source, change=None):
    """A copy of the PRISM sample whose header has `change` (old, new) made:
    a line starting with old replaced by new ("" drops it)."""
    name = pathlib.Path(source).name
    lines = pathlib.Path(source).read_text().splitlines()
    if change is not None:
        old, new = change
        at = [k for k, line in enumerate(lines) if line.startswith(old)]
        assert len(at) == 1, change
        lines[at[0]:at[0] + 1] = [new] if new else []
    (tmp_path / name).write_text("\n".join(lines) + "\n")
    (tmp_path / name[:-4]).write_bytes(pathlib.Path(source[:-4]).read_bytes())
    return str(tmp_path / name)


def test_faults_of_the_files_raise_the_handles_sentence(samples, tmp_path):
    cases = [  # (header change, status name, what the sentence says after "<header>: ")
        (("samples", ""), "format", '"samples" is missing'),
        (("samples", "samples = abc"), "format", '"samples" is not a whole number: abc'),
        (("lines", "lines   = -5"), "format", '"lines" must be at least 1: -5'),
        (("map info", ""), "format", '"map info" is missing'),
        (("data type", "data type = 2"), "unsupported",
         '"data type" is 2; PRISM images are read as 32-bit floats (data type 4)'),
        (("wavelength =", "wavelength = { 0.35, 0.36, 0.37 }"), "format",
         '"wavelength" lists 3 values for 30 bands'),
        (("EndTime", "EndTime = 9999"), "format",
         '"EndTime" is not a time of day (HHMM): 9999'),
    ]
    for k, (change, status_name, sentence) in enumerate(cases):
        folder = tmp_path / str(k)
        folder.mkdir()
        header = prism_copy(folder, samples["prism"], change)
        with pytest.raises(vorpa.VorpaError) as caught:
            vorpa.open(header)
        assert caught.value.message == f"{header}: {sentence}", change
        assert caught.value.status_name == status_name
        assert not isinstance(caught.value, FileNotFoundError)

    header = prism_copy(tmp_path, samples["prism"])
    image = header[:-4]
    os.truncate(image, 20 * 36 * 30 * 4)
    with pytest.raises(vorpa.VorpaError) as caught:
        vorpa.open_dataset(header)  # the backend says the same
    assert caught.value.message == f"{image}: the image holds 20 of the 40 lines the header gives"
    pathlib.Path(header).write_text("")
    with pytest.raises(vorpa.VorpaError, match=r": is empty$"):
        vorpa.open(header)
    gain = tmp_path / "gains.txt"
    gain.write_text("1.5\n2.0\ngarbage\n")
    with pytest.raises(vorpa.VorpaError) as caught:
        vorpa.open(samples["aviris"], gain=gain)
    assert caught.value.message == f"{gain}: line 3 is not a positive gain: garbage"


def open_missing(path):
    return vorpa.open(path)


def test_errors_are_oserrors_that_cross_processes(samples, tmp_path):
    missing = tmp_path / "nonexist.hdr"
    with pytest.raises(FileNotFoundError) as caught:
        vorpa.open(missing)
    error = caught.value
    assert isinstance(error, vorpa.VorpaError) and isinstance(error, OSError)
    assert error.status == 1 and error.status_name == "not_found" and error.errno == 2
    assert error.message.endswith("nonexist.hdr: No such file or directory")
    assert str(error) == error.message

    no_samples = prism_copy(tmp_path, samples["prism"], ("samples", ""))
    with pytest.raises(vorpa.VorpaError, match='"samples" is missing') as caught:
        vorpa.open(no_samples)

    for original in (error, caught.value):
        again = pickle.loads(pickle.dumps(original))
        assert type(again) is type(original)
        assert (again.message, again.status, again.errno) == (
            original.message, original.status, original.errno)

    context = multiprocessing.get_context("spawn")
    with context.Pool(2) as pool:
        with pytest.raises(vorpa.VorpaFileNotFoundError) as caught:
            pool.map(open_missing, [str(missing)])
    assert caught.value.message == error.message and caught.value.status == 1
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        with pytest.raises(vorpa.VorpaError, match='"samples" is missing'):
            pool.submit(open_missing, str(no_samples)).result()

    scene = vorpa.open(samples["prism"])
    scene.close()
    with pytest.raises(ValueError, match="closed"):
        scene.read(0)


def test_the_package_is_quiet_and_tells_a_fallback_once(samples, caplog, capfd):
    with caplog.at_level(logging.DEBUG, logger="vorpa"):
        with vorpa.open(samples["prism"]) as scene:
            scene.to_xarray()
    assert [r for r in caplog.records if r.name == "vorpa" and r.levelno >= logging.INFO] == []
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""

    # The AVIRIS observation sample holds replaced angles (see its quality).
    with vorpa.open(samples["aviris"]) as scene:
        quality = scene.read_fields(None, ["quality"])["quality"]
    replaced = int(np.bitwise_or.reduce(quality, axis=None)) & ~vorpa.QUALITY_FLAGS["radiance_fill"]
    assert replaced, "the sample has no replaced value to tell"
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="vorpa"):
        with vorpa.open(samples["aviris"]) as scene:
            scene.to_xarray()
            scene.to_xarray()
            list(scene)
    told = [r.getMessage() for r in caplog.records
            if r.name == "vorpa" and r.levelno == logging.INFO]
    assert len(told) == 1 and "replaced values" in told[0], told


def test_installed_with_cmake_into_a_prefix(build_dir, tmp_path, samples):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    site = [p for p in prefix.glob("lib/python3*/*-packages") if (p / "vorpa").is_dir()]
    assert len(site) == 1, list(prefix.rglob("vorpa"))
    assert (site[0] / "vorpa" / "py.typed").is_file()
    code = ("import vorpa, sys, importlib.metadata as m; s = vorpa.open(sys.argv[1]); "
            "from xarray.backends.plugins import list_engines; "
            "print(vorpa.__file__, s.lines, vorpa.__version__, m.version('vorpa'), "
            "type(list_engines()['vorpa']).__module__)")
    env = dict(os.environ, PYTHONPATH=str(site[0]))
    out = subprocess.run([sys.executable, "-c", code, samples["prism"]], env=env, check=True,
                         capture_output=True, text=True, cwd=tmp_path).stdout.split()
    assert out[0].startswith(str(site[0]))
    assert out[1] == "40" and out[2] == out[3] == vorpa.library_version()
    assert out[4] == "vorpa.xarray_backend"


def test_a_scene_opened_before_fork_reads_in_parent_and_child(samples, monkeypatch):
    # Small blocks, so that a whole-scene read goes through the package's threads.
    monkeypatch.setattr(vorpa._scene, "_SPLIT_LINES", 8)
    monkeypatch.setattr(vorpa._scene, "_MIN_BLOCK", 4)
    with vorpa.open(samples["aviris"]) as scene:
        want = scene.read_fields(None, vorpa.FIELDS)
        stop = threading.Event()

        def keep_reading():
            while not stop.is_set():
                scene.read_fields(slice(None, None, -1), ("radiance", "lon"))

        readers = [threading.Thread(target=keep_reading) for _ in range(3)]
        for t in readers:
            t.start()
        try:
            pid = os.fork()
            if pid == 0:  # the child: read everything, close, and say how it went
                code = 1
                try:
                    got = scene.read_fields(None, vorpa.FIELDS)
                    same = all(got[n].tobytes() == want[n].tobytes() for n in vorpa.FIELDS)
                    scene.close()
                    code = 0 if same else 3
                finally:
                    os._exit(code)
            deadline = time.monotonic() + 30
            while True:  # a child that hangs fails the test instead of hanging it
                done, status = os.waitpid(pid, os.WNOHANG)
                if done or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            if not done:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                pytest.fail("the child did not finish its reads within 30 s")
        finally:
            stop.set()
            for t in readers:
                t.join()
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        again = scene.read_fields(None, vorpa.FIELDS)
        assert all(again[n].tobytes() == want[n].tobytes() for n in vorpa.FIELDS)


@pytest.mark.parametrize("name", ["prism", "descriptor"])
def test_to_xarray_on_the_map_places_the_scenes_own_values(samples, name):
    """ortho=True puts every cell's values where the lookup table of `vorpa
    ortho --glt` points: a turned PRISM grid, and a navigation-track scene
    that has no grid of its own."""
    pytest.importorskip("rioxarray")
    import subprocess
    import tempfile

    from vorpa.batch import locate_command

    with vorpa.open(samples[name]) as scene:
        swath = scene.to_xarray()
        mapped = scene.to_xarray(ortho=True)
    with tempfile.TemporaryDirectory() as folder:
        out = folder + "/glt.tif"
        subprocess.run([locate_command(), "ortho", samples[name], "--glt", "-o", out],
                       check=True)
        import rioxarray

        with rioxarray.open_rasterio(out) as glt:
            gx, gy = glt.values[0], glt.values[1]
            crs = glt.rio.crs
    assert mapped.rio.crs == crs and crs.to_epsg() in range(32601, 32761)
    assert mapped.Lt.dims == ("wavelength", "y", "x")
    assert mapped.Lt.shape[1:] == gx.shape
    filled = np.argwhere(gx > 0)
    assert len(filled) > 0
    for y, x in filled[:: max(1, len(filled) // 50)]:
        line, pixel = gy[y, x] - 1, gx[y, x] - 1
        np.testing.assert_array_equal(mapped.Lt.values[:, y, x],
                                      swath.Lt.values[:, line, pixel])
        assert mapped.solar_zenith.values[y, x] == swath.solar_zenith.values[line, pixel]
        assert mapped.lon.values[y, x] == swath.lon.values[line, pixel]
    empty = np.argwhere(gx == 0)
    if len(empty):
        y, x = empty[0]
        assert np.isnan(mapped.Lt.values[0, y, x])
    with pytest.raises(TypeError):
        vorpa.open(samples[name]).to_xarray(lines=[0], ortho=True)


def made_scenes(samples, tmp_path):
    """Copies of the bundled scenes made elsewhere: the PRISM one under a
    start just before 12:00 UT with an end after it (the solar ephemeris's
    nutation day changes within the scene), the AVIRIS one in its own folder."""
    prism_dir = tmp_path / "noon"
    prism_dir.mkdir()
    source = pathlib.Path(samples["prism"])
    text = source.read_text().replace("EndTime = 1637", "EndTime = 1201")
    assert "EndTime = 1201" in text
    noon = prism_dir / "prm20160118t115930_rdn_ort.hdr"
    noon.write_text(text)
    (prism_dir / "prm20160118t115930_rdn_ort").write_bytes(pathlib.Path(str(source)[:-4]).read_bytes())
    aviris_dir = tmp_path / "aviris"
    aviris_dir.mkdir()
    for name in os.listdir(pathlib.Path(samples["aviris"]).parent):
        if name.startswith("f180522t01p00r07rdn_e"):
            (aviris_dir / name).write_bytes(
                (pathlib.Path(samples["aviris"]).parent / name).read_bytes())
    return [str(noon), str(aviris_dir / pathlib.Path(samples["aviris"]).name)]


def described(scene):
    """Everything a Scene describes, numbers as their bytes."""
    return (scene.instrument, scene.flight_name, scene.lines, scene.pixels, scene.bands,
            scene.wavelength.tobytes(), scene.fwhm.tobytes(), scene.start_time, scene.end_time,
            scene.geometry_source, scene.utm_zone, scene.south, scene.epsg, scene.crs_wkt,
            scene.geotransform, scene.pixel_size, scene.rotation_deg, tuple(scene.files),
            tuple(sorted(scene.metadata.items())), tuple(scene.warnings))


def test_opens_on_eight_threads_at_once_equal_lone_opens(samples, tmp_path, root, monkeypatch):
    monkeypatch.chdir(root)  # the descriptor names its files from the project root
    cases = [(path, keywords) for path, keywords, _ in scene_cases(samples)]
    cases += [(path, {}) for path in made_scenes(samples, tmp_path)]

    def opened(case):
        path, keywords = case
        with vorpa.open(path, **keywords) as scene:
            fields = scene.read_fields(None, vorpa.FIELDS)
            return described(scene), {name: fields[name].tobytes() for name in vorpa.FIELDS}

    lone = [opened(case) for case in cases]
    # Every scene 40 times, the scenes interleaved, on eight threads.
    tasks = [k for _ in range(40) for k in range(len(cases))]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda k: (k, opened(cases[k])), tasks))
    different = [cases[k][0] for k, got in results if got != lone[k]]
    assert not different, f"{len(different)} of {len(results)} opens differ: {different[:3]}"


def test_what_a_scene_assumed_is_warned_once_and_kept(samples, tmp_path, caplog):
    """A missing ".gain" (and the sample's replaced angles and times): each a
    VorpaWarning and a WARNING record once, at open, kept in Scene.warnings
    and the dataset's attributes; require_gains makes the missing file an
    error."""
    folder = tmp_path / "nogain"
    folder.mkdir()
    source = pathlib.Path(samples["aviris"]).parent
    for name in os.listdir(source):
        if name.startswith("f180522t01p00r07rdn_e") and not name.endswith(".gain"):
            (folder / name).write_bytes((source / name).read_bytes())
    header = str(folder / pathlib.Path(samples["aviris"]).name)
    gain = str(folder / "f180522t01p00r07rdn_e.gain")
    with caplog.at_level(logging.WARNING, logger="vorpa"):
        with pytest.warns(vorpa.VorpaWarning) as issued:
            with vorpa.open(header) as scene:
                scene.to_xarray()
                list(scene)
                kept = scene.warnings
                attrs = scene.to_xarray().attrs
    texts = [str(w.message) for w in issued if w.category is vorpa.VorpaWarning]
    logged = [r.getMessage() for r in caplog.records
              if r.name == "vorpa" and r.levelno == logging.WARNING]
    assert texts == logged == [f"{f}: {m}" for f, m in kept]
    assert (gain, "is missing: gains assumed (300 for bands 1 to 110, 600 for 111 to 160, "
            "1200 from 161 on)") in kept
    assert attrs["warnings"].split("\n") == texts
    with pytest.raises(vorpa.VorpaFileNotFoundError) as caught:
        vorpa.open(header, require_gains=True)
    assert caught.value.message.startswith(gain + ": No such file or directory")
    import xarray as xr
    with pytest.raises(vorpa.VorpaFileNotFoundError):
        xr.open_dataset(header, engine="vorpa", require_gains=True)
    # vorpa info lists them too, and still succeeds.
    shown = subprocess.run([os.environ["VORPA_CLI"], "info", header], capture_output=True,
                           text=True, check=True)
    listed = [line.split(None, 1)[1] for line in shown.stdout.splitlines()
              if line.startswith("warning ")]
    assert listed == texts
    # With its ".gain" the sample warns only of what its observation image holds.
    with pytest.warns(vorpa.VorpaWarning):
        with vorpa.open(samples["aviris"]) as scene:
            assert scene.warnings and all(f.endswith("_obs_ort") for f, _ in scene.warnings)


def test_a_real_observation_header_of_the_raw_geometry_opens(samples, root, build_dir, tmp_path):
    """The bundled AVIRIS scene with the observation header of a real product
    (677 x 1130: the raw geometry, one line per ephemeris record) and an
    ephemeris of that many records opens through Python and the command."""
    folder = tmp_path / "real"
    folder.mkdir()
    source = pathlib.Path(samples["aviris"]).parent
    for name in os.listdir(source):
        if name.startswith("f180522t01p00r07rdn_e"):
            (folder / name).write_bytes((source / name).read_bytes())
    real = root / "tests" / "data" / "emit-sds-l1b-geo" / "f180522t01p00r07rdn_e_obs.hdr"
    (folder / "f180522t01p00r07rdn_e_obs.hdr").write_bytes(real.read_bytes())
    # The sample's records, continued along their track to 1130.
    eph = folder / "f180522t01p00r07rdn_e_lonlat_eph"
    records = np.frombuffer(eph.read_bytes(), np.float64).reshape(-1, 6)
    step = records[1] - records[0]
    more = records[-1] + step * np.arange(1, 1130 - len(records) + 1)[:, None]
    eph.write_bytes(np.concatenate([records, more]).tobytes())
    header = str(folder / pathlib.Path(samples["aviris"]).name)
    with vorpa.open(header) as scene:
        assert scene.pixels == 31 and scene.observation_bands == 10
        fields = scene.read_fields(None, vorpa.FIELDS)
    want = c_dump(build_dir, tmp_path, header)
    for name in vorpa.FIELDS:
        assert fields[name].tobytes() == want[name].tobytes(), name
    shown = subprocess.run([os.environ["VORPA_CLI"], "info", header], capture_output=True,
                           text=True, check=True)
    assert "size            24 lines x 31 pixels" in shown.stdout


def test_a_scene_dropped_without_close_releases_its_files(samples):
    # With the cyclic collector off, only reference counts can release a
    # scene: one that closes when its last reference goes holds nothing
    # after 1,000 opens of each kind (the geometry cache read too).
    import gc
    import weakref

    def descriptors():
        return len(os.listdir("/proc/self/fd"))

    paths = [samples["prism"], samples["aviris"], samples["descriptor"]]
    for path in paths:  # what is loaded once (PROJ's database) comes first
        vorpa.open(path).read_fields([0], ["solar_zenith"])
    enabled = gc.isenabled()
    gc.disable()
    try:
        before = descriptors()
        for path in paths:
            last = None
            for _ in range(1000):
                scene = vorpa.open(path)
                scene._geometry.take(np.array([0, 1]), "solar_zenith")
                last = weakref.ref(scene)
                del scene
                assert last() is None
        assert descriptors() == before
    finally:
        if enabled:
            gc.enable()


@pytest.mark.parametrize("name", ["prism", "aviris", "descriptor"])
def test_to_xarray_on_the_map_is_the_loaded_swath_placed_through_the_table(samples, name):
    """Every variable of ortho=True, in every cell: the loaded swath's value
    at the table's line and pixel, the fill elsewhere; with bands chosen,
    only those bands; the observation bands too."""
    pytest.importorskip("rioxarray")
    import subprocess
    import tempfile

    import rioxarray
    from vorpa.batch import locate_command

    with vorpa.open(samples[name]) as scene:
        swath = scene.to_xarray(bands=[0, 2], observation=True)
        mapped = scene.to_xarray(bands=[0, 2], ortho=True, observation=True)
    with tempfile.TemporaryDirectory() as folder:
        out = folder + "/glt.tif"
        subprocess.run([locate_command(), "ortho", samples[name], "--glt", "-o", out],
                       check=True)
        with rioxarray.open_rasterio(out) as glt:
            gx, gy = glt.values[0].astype(int), glt.values[1].astype(int)
            # The cells' centres (within rounding: two sums of the same terms).
            np.testing.assert_allclose(mapped.x.values, glt.x.values, rtol=0, atol=1e-6)
            np.testing.assert_allclose(mapped.y.values, glt.y.values, rtol=0, atol=1e-6)
    filled = gx > 0
    line, pixel = gy[filled] - 1, gx[filled] - 1
    np.testing.assert_array_equal(mapped.wavelength.values, swath.wavelength.values)
    seen = 0
    for var_name, var in swath.variables.items():
        if "number_of_lines" not in var.dims or var_name in ("x", "y") or \
                var_name in swath.dims:
            continue
        got = mapped[var_name]
        values = var.values
        if var.dims == ("number_of_lines", "pixels_per_line"):
            want_filled, got_filled, got_empty = values[line, pixel], got.values[filled], \
                got.values[~filled]
        elif var.dims == ("number_of_lines",):
            want_filled, got_filled, got_empty = values[line], got.values[filled], \
                got.values[~filled]
        else:
            assert got.dims == ("wavelength", "y", "x"), var_name
            want_filled = values[line, :, pixel].T if var.dims[0] == "number_of_lines" \
                else values[:, line, pixel]
            got_filled, got_empty = got.values[:, filled], got.values[:, ~filled]
        assert got.dtype == var.dtype, var_name
        np.testing.assert_array_equal(got_filled, want_filled, err_msg=var_name)
        if got.dtype.kind == "M":
            assert np.all(np.isnat(got_empty)), var_name
        elif got.dtype.kind == "f":
            assert np.all(np.isnan(got_empty)), var_name
        else:
            assert np.all(got_empty == 0), var_name
        want_attrs = dict(var.attrs, grid_mapping="spatial_ref")
        assert sorted(got.attrs) == sorted(want_attrs), var_name
        assert all(np.array_equal(got.attrs[k], v) for k, v in want_attrs.items()), var_name
        seen += 1
    assert seen >= 21  # radiance, time, lon, lat, altitude, angles, quality, observation
