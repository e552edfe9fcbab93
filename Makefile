# The front door. `make demo` sets up, builds and runs the tool against the bundled sandbox;
# `make test` sets up, builds and runs the whole suite in both build presets (the fuzz targets'
# corpus replay included); `make fuzz` runs every fuzz target for FUZZ_SECONDS each (default 120).
# `make package` builds the Debian packages; `make test-package` installs, checks and purges them.
.PHONY: setup build build-asan demo test test-default test-asan bench fuzz package test-package clean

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

# The packages hold the default preset's optimised binaries, stripped as CPack installs them, so
# packaging reuses that build and compiles only the two programs, not the tests.
package: setup
	packaging/setup
	cmake --preset default
	cmake --build --preset default --target quorvel quorvel-sandbox quorvel-docs
	cpack --config build/default/CPackConfig.cmake

test-package: package
	packaging/test-package build/default

clean:
	rm -rf build
