# The two quick-start commands: `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
# The distribution's interpreter: its numpy and xarray serve the package.
PYTHON ?= /usr/bin/python3

.PHONY: all deps build build-asan test test-normal test-python test-asan demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPA_SANITIZE=ON \
	  -DVORPA_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The whole suite twice: a normal build (the C++ tests, then the Python
# package's), then one under AddressSanitizer and UndefinedBehaviorSanitizer
# that halts on the first error.
test: test-normal test-asan

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-python

# pytest's status: 0 all passed, 1 some failed, 5 no test was collected (a
# broken test folder), anything else an error of pytest itself; all but 0
# fail the target.
test-python: build
	@test -d $(BUILD)/python/vorpa || { echo "test-python: $(BUILD)/python/vorpa was not built" \
	  "(Python 3 development files or pybind11 missing; scripts/install-deps installs them)"; \
	  exit 1; }
	@VORPA_BUILD_DIR=$(BUILD) PYTHONPATH=$(BUILD)/python $(PYTHON) -m pytest -q \
	  -p no:cacheprovider tests/python; status=$$?; \
	case $$status in \
	  0) ;; \
	  1) echo "test-python: some Python tests failed";; \
	  5) echo "test-python: pytest collected no tests";; \
	  *) echo "test-python: pytest ended with status $$status";; \
	esac; exit $$status

test-asan: build-asan
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The main job: read the bundled PRISM and AVIRIS scenes with the `vorpa`
# command (the AVIRIS ones on the observation path, and on the navigation path
# through their descriptor, whose names are relative to this folder).  The
# library's progress lines go to standard error; they are kept out of the way
# in $(BUILD)/demo-progress.txt.
DEMO_PRISM = samples/prism/prm20160118t163646_rdn_ort.hdr
DEMO_AVIRIS = samples/aviris/f180522t01p00r07rdn_e_sc01_ort_img.hdr
DEMO_AVIRIS_NAV = samples/aviris/f100517t01p00r11rdn_b_preproc.txt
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
	@echo "== vorpa quicklook (true colour and zenith pictures of both scenes)"
	@$(VORPA) quicklook $(DEMO_PRISM) -o $(DEMO_OUT)/prism.png --geometry \
	  2>>$(DEMO_LOG)
	@$(VORPA) quicklook $(DEMO_AVIRIS) -o $(DEMO_OUT)/aviris.png --geometry \
	  2>>$(DEMO_LOG)
	@echo
	@echo "== Python: vorpa.open and to_xarray on every bundled scene"
	@PYTHONPATH=$(BUILD)/python $(PYTHON) scripts/python-demo.py
	@echo
	@echo "(exports and pictures are in $(DEMO_OUT)/; the library's progress lines are in"
	@echo " $(DEMO_LOG))"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
