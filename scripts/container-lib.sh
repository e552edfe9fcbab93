# shellcheck shell=bash disable=SC2034,SC2154  # the caller sets work and reads what is set here
# Shared by the container checks (scripts/test-container, scripts/test-kube), sourced from the
# repository root under `set -euo pipefail` once the caller has set `work` to a temporary folder
# that it removes: podman and what it needs on this kind of machine, the Debian base image, the
# image under test, the sandbox on the host's loopback and a POST of a tool call.

base=localhost/quorvel-debian-base:bookworm
image=localhost/quorvel-mcp:test

# podman_setup WHO [PACKAGE...]: installs what is missing (podman with runc, slirp4netns for the
# container's network, mmdebstrap for the base, curl for the checks, and the caller's own
# packages), and writes a containers.conf for this shell's commands:
# crun, podman's default runtime, fails on this kind of machine's cgroup set-up, and the default
# ulimits are refused.
podman_setup() {
  local who=$1
  shift
  scripts/install-packages "$who" podman runc slirp4netns mmdebstrap curl "$@"
  cat >"$work/containers.conf" <<'CONF'
[containers]
default_ulimits = []

[engine]
runtime = "runc"
CONF
  export CONTAINERS_CONF="$work/containers.conf"
}

# build_image WHO: the base image, made once from Debian's own packages and kept, then the image
# under test built from deploy/Containerfile on it (podman reuses its layers while the sources
# are unchanged).
build_image() {
  if ! podman image exists "$base"; then
    echo "$1: making the base image $base with mmdebstrap"
    mmdebstrap --variant=minbase --include=ca-certificates bookworm "$work/base.tar"
    podman import "$work/base.tar" "$base"
    rm -f "$work/base.tar"
  fi
  # The build may use the host's compiler cache; it holds only object files.
  local cache=()
  if command -v ccache >/dev/null 2>&1; then
    cache=(-v "$(ccache -k cache_dir):/ccache")
  fi
  podman build --network host "${cache[@]}" --build-arg BASE="$base" -t "$image" \
    -f deploy/Containerfile --ignorefile deploy/Containerfile.dockerignore .
}

# start_sandbox: the sandbox on 127.0.0.1, built if needed; sets sandbox_pid, backend_port and
# token (its read-write token). The caller stops it.
start_sandbox() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target quorvel-sandbox
  build/default/cli/cmd/quorvel-sandbox/quorvel-sandbox --listen 127.0.0.1:0 >"$work/sandbox.out" &
  sandbox_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/sandbox.out" && break; sleep 0.1; done
  backend_port=$(sed -n 's#^base_url http://127.0.0.1:##p' "$work/sandbox.out")
  token=$(awk '$1 == "token" && $2 == "read_write" {print $3}' "$work/sandbox.out")
  [ -n "$backend_port" ] && [ -n "$token" ]
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# whoami URL [CURL OPTION...]: POSTs a tools/call of quorvel_whoami to URL with the sandbox's
# token; prints the body, then the status on a line of its own. curl runs under the command
# in the array `via` when the caller sets one (nsenter into a pod's network).
via=()
whoami() {
  "${via[@]}" curl -s -w '\n%{http_code}' "$1" "${@:2}" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -H "Authorization: Bearer $token" \
    -d '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_whoami","arguments":{}}}'
}
