#!/usr/bin/env bash
# quorvel beside a peer built on the official TypeScript MCP SDK (bench/peer/server.mjs: our tool
# list, the same backend requests, a fresh server per HTTP request), in one run against one
# quorvel-sandbox, rounds alternating between the two so that load from elsewhere falls on both;
# the figures are medians over the rounds and the ratios are ratios of those medians.
#
#   stdio: REQUESTS (default 2000) tools/list, then as many calls of the list tool, one at a time,
#          to `quorvel mcp` and to the peer: requests per second, CPU and context switches per
#          request (all threads), and how long each takes to exit once its input closes;
#   HTTP:  wrk (DURATION seconds, default 5) posting tools/list and the list tool's tools/call at
#          16 and 256 connections to `quorvel mcp serve` and to the peer: requests per second, p99,
#          CPU per request;
#   idle:  IDLE (default 1000) keep-alive connections that each post one tools/list and then wait:
#          the server's resident memory per connection;
#   start: `quorvel version` beside an empty C program, and `quorvel projects list` beside
#          `curl -s` of the same request (hyperfine, START_ROUNDS alternating rounds, default
#          10, of RUNS runs, default 50; the median of the rounds' ratios).
#
# Usage: bench/peer_compare.sh [build dir]   (default build/default); ROUNDS (default 3),
# ONLY (a subset of "stdio http idle start"). The peer's packages come from `make bench`
# (npm ci in bench/peer).
set -euo pipefail
build="${1:-build/default}"
cd "$(dirname "$0")/.."
if [ ! -d bench/peer/node_modules/@modelcontextprotocol/server ]; then
  echo "bench/peer/node_modules is missing: run 'npm ci --prefix bench/peer' (make bench does)" >&2
  exit 1
fi
exec python3 bench/peer_compare.py "$build"
