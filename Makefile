# The two commands of the README:
#   make example   build kvtext and kvgen, generate the bundled packet file, convert it, list the output
#   make test      build and run every test through CTest
BUILD   ?= build
SANBUILD ?= build-sanitize
TSANBUILD ?= build-tsan
JOBS    ?= $(shell nproc)
# The build's own makes would print every directory they enter and leave
# around the output of the example and the tests.
MAKEFLAGS += --no-print-directory
# The programs make example runs.
EXAMPLE_PROGRAMS = kvtext kvgen

.PHONY: all deps deps-test configure build example test sanitize-test thread-test bench clean

all: build

# What the programs need; the tests need GoogleTest as well.
deps:
	@bash tools/install-deps.sh build

deps-test:
	@bash tools/install-deps.sh test

# Configured every time (a fraction of a second), so that the environment's
# ZARVEK_WERROR and a test library installed since are taken up.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

example: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(EXAMPLE_PROGRAMS)
	@bash tools/example.sh $(BUILD)

test: deps-test configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	@bash tools/skipped.sh $(BUILD)

sanitize-test: deps-test
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DZARVEK_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure --no-tests=error -j $(JOBS)
	@bash tools/skipped.sh $(SANBUILD)

# Every test under ThreadSanitizer: the converter writes and gathers on
# threads of its own.
thread-test: deps-test
	cmake -S . -B $(TSANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVEK_TSAN=ON
	cmake --build $(TSANBUILD) -j $(JOBS)
	ctest --test-dir $(TSANBUILD) --output-on-failure --no-tests=error -j $(JOBS)
	@bash tools/skipped.sh $(TSANBUILD)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVEK_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	@bash bench/run.sh build-bench

# Every build tree: the default one, the sanitizer, benchmark and fuzz ones.
clean:
	rm -rf $(BUILD) $(SANBUILD) $(TSANBUILD) build-bench build-fuzz build-fuzz-*
