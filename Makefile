# The two commands of the README:
#   make example   build, generate the bundled packet file, convert it, list the output
#   make test      build and run every test through CTest
BUILD   ?= build
SANBUILD ?= build-sanitize
JOBS    ?= $(shell nproc)
# The build's own makes would print every directory they enter and leave
# around the output of the example and the tests.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build example test sanitize-test bench clean

all: build

deps:
	@bash tools/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

example: build
	@bash tools/example.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@bash tools/skipped.sh $(BUILD)

sanitize-test: deps
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DZARVEK_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)
	@bash tools/skipped.sh $(SANBUILD)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVEK_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j $(JOBS)
	@bash bench/run.sh build-bench

clean:
	rm -rf $(BUILD) $(SANBUILD) build-bench build-fuzz
