#!/usr/bin/env bash
# 100 sequential GETs through the API client against a local server, with and without
# connection reuse; prints requests per second for each.
set -euo pipefail
bin="${1:-build/default/bench/client_reuse}"
"$bin" "${ROUNDS:-15}"
