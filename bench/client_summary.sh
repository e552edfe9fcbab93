#!/usr/bin/env bash
# The added time of a quorvel_client_summary call beyond its nine backend round trips, against
# the seeded sandbox on loopback in the same process; see bench/README.md.
set -euo pipefail
bin="${1:-build/default/bench/client_summary}"
"$bin" "${ROUNDS:-200}"
