#!/usr/bin/env bash
# `quorvel projects list` beside `curl -s` of the same URL with the same headers, both timed as
# whole processes over repeated runs against the sandbox on loopback; then `--all` over 5,000
# rows: wall time and peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/default/cli/cmd
work="$(mktemp -d)"
"$bin/quorvel-sandbox/quorvel-sandbox" --listen 127.0.0.1:0 --bulk 5000 >"$work/sandbox.out" &
sandbox=$!
trap 'kill $sandbox; wait $sandbox 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q '^ready' "$work/sandbox.out" && break; sleep 0.1; done
export QUORVEL_BASE_URL=$(awk '$1 == "base_url" {print $2}' "$work/sandbox.out")
export QUORVEL_TOKEN=$(awk '$1 == "token" && $2 == "read_write" {print $3}' "$work/sandbox.out")
export HOME="$work"
q="$PWD/$bin/quorvel/quorvel"
url="$QUORVEL_BASE_URL/api/projects/?page_size=50"

hyperfine -N --warmup 10 --runs "${RUNS:-200}" --export-json "$work/list.json" \
  "$q projects list" \
  "curl -s -H 'Authorization: Bearer $QUORVEL_TOKEN' -H 'Accept: application/json' -H 'User-Agent: quorvel-cli/26.9.54' $url" \
  >/dev/null
python3 - "$work/list.json" <<'PY'
import json, sys
q, c = json.load(open(sys.argv[1]))["results"]
print(f"projects list: quorvel median {q['median']*1000:.2f} ms, curl median {c['median']*1000:.2f} ms, "
      f"ratio {q['median']/c['median']:.2f}")
PY

/usr/bin/time -f "projects list --all (5000-row cap): %e s wall, %M KiB peak RSS" \
  "$q" projects list --all --limit 100 >"$work/all.json" 2>"$work/all.err" || true
tail -n 1 "$work/all.err"
python3 -c "import json,sys; print('rows:', len(json.load(open(sys.argv[1]))['data']))" "$work/all.json"
