# The front door. `make demo` sets up, builds and runs the tool against the bundled sandbox;
# `make test` sets up, builds and runs the whole suite in both build presets (the fuzz targets'
# corpus replay included); `make fuzz` runs every fuzz target for FUZZ_SECONDS each (default 120).
.PHONY: setup build build-asan demo test test-default test-asan bench fuzz clean

setup:
	scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan

demo: build
	scripts/demo

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-default test-asan

bench: build
	bench/run

fuzz: setup
	fuzz/setup
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run

clean:
	rm -rf build
