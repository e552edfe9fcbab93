# The front door. `make demo` sets up, builds and runs the tool against the bundled sandbox;
# `make test` sets up, builds and runs the whole suite in both build presets.
.PHONY: setup build build-asan demo test test-default test-asan bench clean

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

# The peer server of bench/peer_compare.sh comes from npm, pinned in bench/peer/package-lock.json.
bench: build
	npm ci --prefix bench/peer --no-audit --no-fund
	bench/run

clean:
	rm -rf build
