# Thin wrapper over CMake. Every target installs the Debian packages it needs first.
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_BENCH ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build demo test sanitize bench clean

all: build

deps:
	@bash cmake/deps.sh

$(BUILD)/.python:
	@mkdir -p $(BUILD)
	@bash cmake/find_python312.sh > $@.tmp && mv $@.tmp $@

configure: deps $(BUILD)/.python
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPython_EXECUTABLE=$$(cat $(BUILD)/.python) $(CMAKE_ARGS) > $(BUILD)/configure.log \
	  || { cat $(BUILD)/configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the tour runs: the library, the stand-in controller and the mavo tool.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mavo
	@$(BUILD)/tools/mavo/mavo demo --png $(BUILD)/demo-map.png

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMAVO_SANITIZE=ON \
	  -DMAVO_BUILD_PYTHON=OFF -DMAVO_BUILD_BENCH=OFF $(CMAKE_ARGS) > /dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@cd $(BUILD_SAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

# The benchmarks in a Release build of their own, then one table of every row beside its limit.
bench: deps $(BUILD)/.python
	@cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVO_BUILD_TESTS=OFF \
	  -DMAVO_BUILD_TOOLS=OFF -DMAVO_INSTALL=OFF -DPython_EXECUTABLE=$$(cat $(BUILD)/.python) \
	  $(CMAKE_ARGS) > $(BUILD_BENCH).log || { cat $(BUILD_BENCH).log; exit 1; }
	@cmake --build $(BUILD_BENCH) -j $(JOBS) -t mavo_benches
	@python3 bench/bench_table.py $(BUILD_BENCH)/bench

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_BENCH)
