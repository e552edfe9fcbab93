# The front door. `make demo` sets up, builds the programs alone (the preset "programs": the
# default preset's programs without its tests) and runs the tool against the bundled sandbox
# (`make demo-oauth`, built alike, shows a remote client signing in with OAuth);
# `make test` sets up, builds and runs the whole suite in both build presets (the fuzz targets'
# corpus replay included); `make fuzz` runs every fuzz target for FUZZ_SECONDS each (default 120).
# `make package` builds the Debian packages; `make test-package` installs, checks and purges them.
# `make test-scaleout`, `test-container`, `test-kube` and `test-deploy` check the hosted endpoint's
# deployment.
.PHONY: setup build build-programs build-asan demo demo-oauth test test-default test-asan bench fuzz \
        package test-package clean \
        test-scaleout test-container test-kube test-deploy

setup:
	scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default

# The programs and what they load, in the default preset's build folder: `make test` later reuses
# every object, and the demo waits for none of the tests.
build-programs: setup
	cmake --preset programs
	cmake --build --preset programs

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan

demo: build-programs
	scripts/demo

# A remote MCP client with no token connecting with OAuth, the sandbox signing it in:
demo-oauth: build-programs
	scripts/demo-oauth

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-default test-asan

# Only the benchmarks use hyperfine, wrk and GNU time. The peer server of bench/peer_compare.sh
# comes from npm, pinned in bench/peer/package-lock.json.
bench: build
	scripts/install-packages bench hyperfine wrk time
	npm ci --prefix bench/peer --no-audit --no-fund
	bench/run

fuzz: setup
	fuzz/setup
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run

# The packages hold the default preset's optimised programs, stripped as CPack installs them: the
# programs alone with the packaging added, in the default preset's folder, so that packaging
# reuses that build and compiles no test.
package: setup
	packaging/setup
	cmake --preset programs -DQUORVEL_PACKAGING=ON
	cmake --build --preset programs
	cpack --config build/default/CPackConfig.cmake

test-package: package
	packaging/test-package build/default

# Slower checks of the hosted endpoint in production settings, outside `make test`; each installs
# what it needs beyond scripts/setup. nginx in front of three instances with a rolling restart:
test-scaleout: setup
	scripts/test-scaleout

# The container image built and run with podman:
test-container: setup
	scripts/test-container

# The Kubernetes manifests rendered by kubectl and played by podman on the image of test-container:
test-kube: setup
	scripts/test-kube

# The systemd unit and the Kubernetes manifests checked without a cluster:
test-deploy: setup
	scripts/test-deploy

clean:
	rm -rf build
