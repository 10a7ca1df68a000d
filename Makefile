# Entry points for a fresh Debian machine (run as root, or with the packages
# already installed):
#   make demo                install what is missing, build, stage and run the
#                            staged lark twice (a first start, then a normal
#                            one) on the simulated runtime, then ask it for
#                            its status report
#   make test [SANITIZE=1]   install what is missing, build, run every test
#   make test SANITIZE=thread
#                            build the tests labelled "threads" (logging, log
#                            buffer, assertions, crash dumps) under
#                            ThreadSanitizer and run them
#   make bench               install what is missing, build, run the
#                            benchmarks (a few minutes; not part of CI)
#   make fuzz [FUZZ_SECONDS=N]  install clang if missing, build the fuzz
#                            targets and run each for N seconds (default 60)
#   make faults              build and run the fault-injection sweep: the
#                            staged lark of the plain build started under
#                            strace, each of its file calls failed or killed
#                            in turn (a few minutes; root, not in `make test`)
# The sanitizer and fuzz builds live in their own directories so that all
# can coexist.

SANITIZE ?= 0
BUILD_TARGETS :=
CTEST_SELECT :=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS := -DLARK_SANITIZE=ON -DLARK_BENCH=OFF
else ifeq ($(SANITIZE),thread)
BUILD := build-tsan
CMAKE_FLAGS := -DLARK_SANITIZE_THREAD=ON -DLARK_BENCH=OFF
# The test binaries of those units, with every program their tests run.
BUILD_TARGETS := --target base_tests runtime_common_tests
CTEST_SELECT := -L threads
else ifeq ($(filter-out 0,$(SANITIZE)),)
BUILD := build
CMAKE_FLAGS := -DLARK_BENCH=OFF
else
$(error SANITIZE must be 0, 1 or thread, not "$(SANITIZE)")
endif

# The demo's own home, so that a trial touches nothing of the user's, even as
# root: the XDG directories lie inside it, the xdg tools install for the user
# only, and the stand-in of the platform's launcher comes first on PATH. An
# optional scenario file for the simulated runtime: make demo SCENARIO=file
DEMO_HOME := $(CURDIR)/$(BUILD)/demo-home
DEMO_TRANSCRIPT := $(CURDIR)/$(BUILD)/demo-transcript.jsonl
SCENARIO ?=
DEMO_ENV := PATH="$(CURDIR)/$(BUILD)/sim/bin:$$PATH" HOME=$(DEMO_HOME) \
	XDG_CONFIG_HOME=$(DEMO_HOME)/.config XDG_DATA_HOME=$(DEMO_HOME)/.local/share \
	XDG_STATE_HOME=$(DEMO_HOME)/.local/state XDG_CACHE_HOME=$(DEMO_HOME)/.cache \
	XDG_RUNTIME_DIR=$(DEMO_HOME)/run XDG_DATA_DIRS=$(DEMO_HOME)/.system/share \
	XDG_CONFIG_DIRS=$(DEMO_HOME)/.system/config XDG_UTILS_INSTALL_MODE=user

# The fuzz targets: a clang build of their own, each run for FUZZ_SECONDS;
# FUZZ_TARGETS names a few of them instead of all.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: deps configure build test demo bench fuzz faults clean

deps:
	@tools/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) $(BUILD_TARGETS)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 120 -j2 $(CTEST_SELECT)

demo: configure
	cmake --build $(BUILD) --target lark heron
	rm -rf $(DEMO_HOME) $(DEMO_TRANSCRIPT)
	mkdir -p $(DEMO_HOME)/.config $(DEMO_HOME)/.local/share $(DEMO_HOME)/.local/state \
	         $(DEMO_HOME)/.cache $(DEMO_HOME)/run
	chmod 700 $(DEMO_HOME)/run
	@lark=$(CURDIR)/$(BUILD)/runtime/bin/linux64/lark; \
	scenario="$(if $(SCENARIO),TANDEM_SIM_SCENARIO=$(abspath $(SCENARIO)))"; \
	echo "=== first start: no path registry yet, so no log; the repair creates the registry"; \
	status=0; env -i $(DEMO_ENV) $$scenario $$lark || status=$$?; \
	echo "--- lark exit status: $$status"; \
	echo "=== normal start"; \
	status=0; env -i $(DEMO_ENV) $$scenario TANDEM_SIM_TRANSCRIPT=$(DEMO_TRANSCRIPT) \
	    $$lark || status=$$?; \
	echo "--- what lark asked of the simulated runtime:"; \
	cat $(DEMO_TRANSCRIPT) 2>/dev/null; \
	echo "--- desktop entry for tolvavr links:" \
	     "$$(env -i $(DEMO_ENV) xdg-mime query default x-scheme-handler/tolvavr)"; \
	grep -s '^Exec=' $(DEMO_HOME)/.local/share/applications/morro-tolvavr.desktop; \
	echo "--- lark's log, $(DEMO_HOME)/.config/tandem/logs/lark.txt:"; \
	cat $(DEMO_HOME)/.config/tandem/logs/lark.txt; \
	echo "--- the path registry, $(DEMO_HOME)/.config/tandem/tandempaths.vrpath:"; \
	cat $(DEMO_HOME)/.config/tandem/tandempaths.vrpath; echo; \
	echo "--- lark exit status: $$status"; \
	echo "=== lark --status: what the next start will find"; \
	report=0; env -i $(DEMO_ENV) $$lark --status || report=$$?; \
	echo "--- lark --status exit status: $$report"; \
	echo "--- transcript: $(DEMO_TRANSCRIPT)"; \
	echo "--- demo home:  $(DEMO_HOME)"

# The log line against its floor and spdlog, then whole starts and the
# waits of the staged lark (bench/process_bench.py); both print their
# ratios and whether each goal is met. The same build directory as the
# tests, so that it is the staged lark that is measured; the tests' own
# configure leaves the benchmarks out again.
bench:
	@tools/install-deps bench
	cmake -S . -B build -G Ninja -DLARK_SANITIZE=OFF -DLARK_BENCH=ON
	cmake --build build --target bench_programs
	build/bench/vrlog_bench
	python3 bench/process_bench.py --build build

# Always the plain build: strace and the namespaces see the staged lark as a
# user runs it.
faults:
	$(MAKE) --no-print-directory build SANITIZE=0
	build/lark/lark_fault_tests

fuzz:
	@tools/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DLARK_FUZZ=ON \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) --target lark_fuzzers
	tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build build-sanitize build-tsan $(FUZZ_BUILD)
