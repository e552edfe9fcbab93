#!/usr/bin/env bash
# Start-up time of `quorvel version`, whole process, over repeated runs; prints the median.
set -euo pipefail
bin="${1:-build/default/cli/cmd/quorvel/quorvel}"
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
hyperfine -N --warmup 20 --runs "${RUNS:-300}" --export-json "$HOME/startup.json" "$bin version" >/dev/null
python3 - "$HOME/startup.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"quorvel version: median {r['median']*1000:.2f} ms, mean {r['mean']*1000:.2f} ms, "
      f"min {r['min']*1000:.2f} ms over {len(r['times'])} runs")
PY
