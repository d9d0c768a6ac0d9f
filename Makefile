# Thin wrapper over CMake; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all build run test test-deps test-huge bench fuzz clean

all: build

# The build's own make is not told it runs under this one, which would have it
# say which directory it enters and leaves.
build:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS cmake --build $(BUILD) -j $(JOBS)

# Only the program, with one progress line; make test builds the rest.
run:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@bash tools/build_quietly.sh $(BUILD) $(JOBS) pelto
	@if [ -f samples/DEMO.LZH ]; then "$(abspath $(BUILD))/pelto" samples/DEMO.LZH; else "$(abspath $(BUILD))/pelto"; fi

# Installs what the tests need first (as root), or says what to install.
test: test-deps
	@$(MAKE) --no-print-directory build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE huge

# The member over 4 GiB of the corpus of real archives (minutes, not in test).
test-huge: build
	@cd $(BUILD) && ctest --output-on-failure -L huge

test-deps:
	@bash tools/install_test_deps.sh

bench: build
	@bash bench/run_benchmarks.sh $(BUILD)

fuzz:
	@bash tests/fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
