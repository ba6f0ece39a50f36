# Thin wrapper over CMake. Every target installs the Debian packages it needs first.
SHELL := /bin/bash
BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_BENCH ?= build-bench
BUILD_TSAN ?= build-tsan
# Seconds each fuzzer runs in `make fuzz`; .ci/run passes FUZZ_SECONDS=20.
FUZZ_SECONDS ?= 120
FUZZERS    := fuzz_package_decoder fuzz_rpc_reply fuzz_record_reader fuzz_rtde_message fuzz_script_batch \
              fuzz_large_map
# Minutes the soak runs its real-time part; the RPC part is a fixed count of calls.
SOAK_MINUTES ?= 10
SOAK_CALLS   ?= 100000
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# Where `make install` puts the library, its headers, the CMake and pkg-config files, the
# Python modules (lib/python3.12/site-packages), mavo and mavo_sim.
PREFIX     ?= /usr/local

.PHONY: all deps configure build demo install test sanitize-configure sanitize tsan fuzz soak bench clean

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

# Builds what it installs first (not the tests), so it works after `make demo` or on its own.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target mavo_installed
	@cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitizer builds are clang builds of the library, the stand-in controller and the C++
# tests only (no Python modules, tools or benchmarks), at -O1 with line tables: quick to build,
# quick enough to run, and every report names its lines. There are two: AddressSanitizer with
# UndefinedBehaviorSanitizer, which also builds the fuzz targets as libFuzzer programs (the
# library carries the fuzzer's coverage), and ThreadSanitizer.
SAN_FLAGS := -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
  -DMAVO_BUILD_PYTHON=OFF -DMAVO_BUILD_BENCH=OFF -DMAVO_BUILD_TOOLS=OFF -DMAVO_INSTALL=OFF
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

sanitize-configure: deps
	@MAVO_WITH_CLANG=1 bash cmake/deps.sh
	@mkdir -p $(BUILD_SAN)
	@cmake -S . -B $(BUILD_SAN) $(SAN_FLAGS) -DMAVO_SANITIZE=ON -DMAVO_FUZZ=ON $(CMAKE_ARGS) \
	  > $(BUILD_SAN)/configure.log || { cat $(BUILD_SAN)/configure.log; exit 1; }

# The C++ tests and the fuzz corpora under AddressSanitizer and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer.
sanitize: sanitize-configure
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@cd $(BUILD_SAN) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory tsan

# The C++ tests under ThreadSanitizer, in a build of their own. GCC 12's runtime does not
# intercept pthread_mutex_clocklock (nor does clang 14's), which libstdc++'s timed mutexes use
# for try_lock_for, so src/common/timed_lock.h routes that wait through pthread_mutex_timedlock
# in these builds. No suppression covers our own code.
tsan: deps
	@MAVO_WITH_CLANG=1 bash cmake/deps.sh
	@mkdir -p $(BUILD_TSAN)
	@cmake -S . -B $(BUILD_TSAN) $(SAN_FLAGS) -DMAVO_TSAN=ON $(CMAKE_ARGS) \
	  > $(BUILD_TSAN)/configure.log || { cat $(BUILD_TSAN)/configure.log; exit 1; }
	@cmake --build $(BUILD_TSAN) -j $(JOBS)
	@cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Each libFuzzer target of the AddressSanitizer build for FUZZ_SECONDS from its seed corpus (a
# copy: the tree keeps only the seeds and the regression inputs), with inputs up to 1 MiB and a
# dictionary of nesting tokens: a document deep enough to overflow a stack takes hundreds of
# kilobytes, far past libFuzzer's default length. A crash leaves crash-* in
# $(BUILD_SAN)/fuzz/: move it into fuzz/corpus/<target>/ with the fix, so the corpus test keeps it.
fuzz: sanitize-configure
	@cmake --build $(BUILD_SAN) -j $(JOBS) -t $(FUZZERS)
	@set -e; for f in $(FUZZERS); do \
	  rm -rf $(BUILD_SAN)/work/$$f && mkdir -p $(BUILD_SAN)/work/$$f && cp fuzz/corpus/$$f/* $(BUILD_SAN)/work/$$f/; \
	  log=$(CURDIR)/$(BUILD_SAN)/work/$$f.log; \
	  if (cd $(BUILD_SAN)/fuzz && $(ASAN_ENV) \
	      ./$$f -max_total_time=$(FUZZ_SECONDS) -max_len=1048576 -rss_limit_mb=2048 -timeout=10 \
	      -dict=$(CURDIR)/fuzz/dict/nesting.dict \
	      ../work/$$f > $$log 2>&1); then \
	    echo "$$f: $$(grep -E '^Done ' $$log)"; \
	  else \
	    tail -n 60 $$log; echo "$$f FAILED: the input is $(BUILD_SAN)/fuzz/crash-* (or leak-, timeout-, oom-)"; exit 1; \
	  fi; \
	done

# Long run under AddressSanitizer: RPC calls with faults switched on and off, and the real-time
# channel at 1 kHz with several topics; prints calls, messages, drops, reconnects, peak memory.
soak: sanitize-configure
	@cmake --build $(BUILD_SAN) -j $(JOBS) -t mavo_soak
	@$(ASAN_ENV) $(BUILD_SAN)/tests/mavo_soak --calls $(SOAK_CALLS) --minutes $(SOAK_MINUTES)

# The benchmarks in a Release build of their own, then one table of every row beside its limit.
bench: deps $(BUILD)/.python
	@cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVO_BUILD_TESTS=OFF \
	  -DMAVO_BUILD_TOOLS=OFF -DMAVO_INSTALL=OFF -DPython_EXECUTABLE=$$(cat $(BUILD)/.python) \
	  $(CMAKE_ARGS) > $(BUILD_BENCH).log || { cat $(BUILD_BENCH).log; exit 1; }
	@cmake --build $(BUILD_BENCH) -j $(JOBS) -t mavo_benches
	@python3 bench/bench_table.py $(BUILD_BENCH)/bench

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_BENCH)
