# The two quick-start commands: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The distribution's interpreter: its numpy and xarray serve the package.
PYTHON ?= /usr/bin/python3
# Warnings stop the build (the code is warning-free with GCC 12); WERROR=OFF
# lets another compiler's new warnings through.
WERROR ?= ON

.PHONY: all deps build build-asan build-tsan test test-normal test-asan test-tsan demo format-check format fuzz fuzz-corpus clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_WERROR=$(WERROR) \
	  -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_SANITIZE=ON \
	  -DVORPA_BUILD_BENCHMARKS=OFF -DVORPA_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The whole suite twice: a normal build (the C++ tests and, through CTest,
# the Python package's pytest suites), then one under AddressSanitizer and
# UndefinedBehaviorSanitizer that halts on the first error.
test: test-normal test-asan test-tsan

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The concurrency tests (the scene interface opened and read from many
# threads at once, through C and through Python, and after fork) under
# ThreadSanitizer.
TSAN_TESTS = scene_test scene_subset_test vorpa_scene_dump nav_track_test parallel_jobs_test \
  products_test vorpa_python vorpa_python_files \
  cog_writer_test
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_SANITIZE=thread \
	  -DVORPA_BUILD_BENCHMARKS=OFF -DVORPA_BUILD_FUZZERS=OFF -DVORPA_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) \
	  -R '^(SceneTest|SceneSubset|NavTrack|ParallelJobs|Glt|Products|CogWriter|PythonThreads)\.'

# The main job: read the bundled PRISM and AVIRIS scenes with the `vorpa`
# command (the AVIRIS ones on the observation path, and on the navigation path
# through their descriptor).  Anything the commands print on standard error
# is kept out of the way in $(BUILD)/demo-progress.txt.
DEMO_PRISM = samples/prism/prm20160118t163646_rdn_ort.hdr
DEMO_AVIRIS = samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr
DEMO_AVIRIS_NAV = samples/aviris/f100517t01p00r11rdn_b_preproc.txt
DEMO_PRISM_FLIGHT = prm20160118t163646
# A small terrain model around the PRISM sample (samples/terrain/make_demo_dem.py).
DEMO_DEM = samples/terrain/demo_dem.tif
DEMO_OUT = $(BUILD)/demo
VORPA = $(BUILD)/tools/vorpa/vorpa
DEMO_LOG = $(BUILD)/demo-progress.txt
demo: build
	@: > $(DEMO_LOG)
	@for scene in $(DEMO_PRISM) $(DEMO_AVIRIS) $(DEMO_AVIRIS_NAV); do \
	  for cmd in info dump; do \
	    echo "== vorpa $$cmd $$scene"; \
	    $(VORPA) $$cmd $$scene 2>>$(DEMO_LOG) || exit 1; \
	    echo; \
	  done; \
	done
	@mkdir -p $(DEMO_OUT)
	@echo "== vorpa export $(DEMO_PRISM) -o $(DEMO_OUT)/prism.nc"
	@$(VORPA) export $(DEMO_PRISM) -o $(DEMO_OUT)/prism.nc --force \
	  2>>$(DEMO_LOG)
	@ncdump -h $(DEMO_OUT)/prism.nc | grep -vP '^\t\t\w+:'
	@echo
	@echo "== vorpa export $(DEMO_AVIRIS) -o $(DEMO_OUT)/aviris.nc"
	@$(VORPA) export $(DEMO_AVIRIS) -o $(DEMO_OUT)/aviris.nc --force \
	  2>>$(DEMO_LOG)
	@ncdump -h $(DEMO_OUT)/aviris.nc | grep -vP '^\t\t\w+:'
	@echo
	@echo "== vorpa export $(DEMO_PRISM) --format envi -o $(DEMO_OUT)/ --dem $(DEMO_DEM)"
	@$(VORPA) export $(DEMO_PRISM) --format envi -o $(DEMO_OUT)/ --dem $(DEMO_DEM) --force \
	  2>>$(DEMO_LOG)
	@for set in rdn loc obs; do \
	  echo "-- $(DEMO_OUT)/$(DEMO_PRISM_FLIGHT)_$$set.hdr (long lines cut at 110 characters)"; \
	  cut -c1-110 $(DEMO_OUT)/$(DEMO_PRISM_FLIGHT)_$$set.hdr; \
	done
	@$(PYTHON) -c 'import sys; from osgeo import gdal; \
	  loc, obs = (gdal.Open(sys.argv[1] + s).ReadAsArray() for s in ("_loc", "_obs")); \
	  print("-- terrain from the model: loc band 3 (elevation) %.1f to %.1f m, slope %.1f to %.1f deg, cos i %.3f to %.3f" % \
	  (loc[2].min(), loc[2].max(), obs[6].min(), obs[6].max(), obs[8].min(), obs[8].max()))' \
	  $(DEMO_OUT)/$(DEMO_PRISM_FLIGHT)
	@echo
	@echo "== vorpa quicklook (true colour and zenith pictures of both scenes)"
	@$(VORPA) quicklook $(DEMO_PRISM) -o $(DEMO_OUT)/prism.png --geometry \
	  2>>$(DEMO_LOG)
	@$(VORPA) quicklook $(DEMO_AVIRIS) -o $(DEMO_OUT)/aviris.png --geometry \
	  2>>$(DEMO_LOG)
	@echo
	@echo "== vorpa ortho $(DEMO_PRISM) -o $(DEMO_OUT)/prism.tif (and --rgb: prism_rgb.tif)"
	@$(VORPA) ortho $(DEMO_PRISM) -o $(DEMO_OUT)/prism.tif --force 2>>$(DEMO_LOG)
	@$(VORPA) ortho $(DEMO_PRISM) --rgb -o $(DEMO_OUT)/prism_rgb.tif --force 2>>$(DEMO_LOG)
	@gdalinfo $(DEMO_OUT)/prism.tif | grep -E '^Size is|LAYOUT=|^    ID\["EPSG"|^Origin|^Pixel Size'
	@echo
	@echo "== Python: xr.open_dataset(engine=\"vorpa\") on every bundled scene"
	@PYTHONPATH=$(BUILD)/python $(PYTHON) scripts/python-demo.py
	@echo
	@echo "(exports and pictures are in $(DEMO_OUT)/; what the commands printed on standard error is in"
	@echo " $(DEMO_LOG))"

# Every tracked C and C++ source against the project's .clang-format:
# format-check lists the differences and fails on any, format rewrites the
# files in place.
CLANG_FORMAT ?= clang-format
FORMAT_SOURCES = $(shell git ls-files '*.c' '*.cpp' '*.h')
format-check:
	@echo "$(CLANG_FORMAT) --dry-run --Werror (the $(words $(FORMAT_SOURCES)) tracked C and C++ sources)"
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_SOURCES)

format:
	@$(CLANG_FORMAT) -i $(FORMAT_SOURCES)

# Fuzzing (fuzz/README.md): builds every harness with AFL++ under
# AddressSanitizer and UBSan in $(FUZZ_BUILD) and runs each for FUZZ_SECONDS,
# all at once.  FUZZ_CPUS="6 7 ..." binds them to those CPUs.  fuzz-corpus
# minimises what the last run found into fuzz/corpus/ (replayed by make test).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_CPUS ?=
fuzz:
	@scripts/install-deps fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_CPUS="$(FUZZ_CPUS)" \
	  JOBS=$(JOBS) scripts/fuzz run

fuzz-corpus:
	FUZZ_BUILD=$(FUZZ_BUILD) scripts/fuzz keep

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
