# Thin wrapper over CMake; see README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all build run test test-deps bench fuzz clean

all: build

build:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -f samples/DEMO.LZH ]; then ./$(BUILD)/pelto samples/DEMO.LZH; else ./$(BUILD)/pelto; fi

# Installs what the tests need first (as root), or says what to install.
test: test-deps
	@$(MAKE) --no-print-directory build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-deps:
	@bash tools/install_test_deps.sh

bench: build
	@bash bench/run_benchmarks.sh $(BUILD)

fuzz:
	@bash tests/fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
