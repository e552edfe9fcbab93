#!/usr/bin/env bash
# `tools/list` over stdio: REQUESTS (default 10000) requests to one `quorvel mcp` process against
# the sandbox instance, pipelined (every request written at once, as fast as the server takes
# them) and then one at a time; prints requests per second, the server's CPU time per request and
# its peak memory (maximum resident set size from /usr/bin/time -v).
#
# Usage: bench/mcp_stdio.sh [build dir]   (default build/default); ERA=modern sends every request
# with the stateless revision's _meta instead of opening with `initialize`.
set -euo pipefail
build="${1:-build/default}"
cd "$(dirname "$0")/.."
exec python3 - "$build/cli/cmd/quorvel/quorvel" "$build/cli/cmd/quorvel-sandbox/quorvel-sandbox" <<'PY'
import json, os, re, shutil, subprocess, sys, tempfile, threading, time

quorvel, sandbox_bin = sys.argv[1:3]
requests = int(os.environ.get("REQUESTS", "10000"))
modern = os.environ.get("ERA", "legacy") == "modern"

sys.path.insert(0, "bench")
from benchlib import start_sandbox
sandbox, base_url, token = start_sandbox(sandbox_bin)

meta = {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
        "io.modelcontextprotocol/clientCapabilities": {}}

def request(id, method, params=None):
    params = dict(params or {})
    if modern:
        params["_meta"] = meta
    message = {"jsonrpc": "2.0", "id": id, "method": method}
    if params:
        message["params"] = params
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()

def check(line):
    answer = json.loads(line)
    tools = answer["result"]["tools"]
    assert tools and answer["result"]["ttlMs"] == 300000, answer
    return len(line), len(tools)

def run(pipelined):
    home = tempfile.mkdtemp()
    env = {"PATH": os.environ["PATH"], "HOME": home, "QUORVEL_BASE_URL": base_url, "QUORVEL_TOKEN": token}
    timing = os.path.join(home, "time.txt")
    log = open(os.path.join(home, "stderr.log"), "wb")
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", timing, quorvel, "mcp"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, bufsize=1 << 20)
    if not modern:
        proc.stdin.write(request(0, "initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                                   "clientInfo": {"name": "bench", "version": "1"}}))
        proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
    else:
        proc.stdin.write(request(0, "server/discover"))
    proc.stdin.flush()
    proc.stdout.readline()  # the server is up and past its access check

    lines = [request(i, "tools/list") for i in range(1, requests + 1)]
    first = last = None
    start = time.perf_counter()
    if pipelined:
        def write():
            for line in lines:
                proc.stdin.write(line)
            proc.stdin.flush()
        writer = threading.Thread(target=write)
        writer.start()
        for i in range(requests):
            answer = proc.stdout.readline()
            if i == 0:
                first = answer
        last = answer
        writer.join()
    else:
        for line in lines:
            proc.stdin.write(line)
            proc.stdin.flush()
            answer = proc.stdout.readline()
            first = first or answer
        last = answer
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    status = proc.wait()
    log.close()
    size, count = check(first)
    check(last)
    stats = open(timing).read()
    field = lambda name: float(re.search(re.escape(name) + r": ([0-9.]+)", stats).group(1))
    cpu = field("User time (seconds)") + field("System time (seconds)")
    logged = sum(1 for _ in open(os.path.join(home, "stderr.log"), "rb"))
    shutil.rmtree(home)
    assert status == 0, f"quorvel mcp exited {status}"
    assert logged == requests + 1, f"{logged} log lines for {requests + 1} requests"
    return {"rps": requests / elapsed, "elapsed": elapsed, "cpu_us": cpu / (requests + 1) * 1e6,
            "rss_mb": field("Maximum resident set size (kbytes)") / 1024, "size": size, "tools": count}

try:
    era = "stateless (_meta on each request)" if modern else "legacy (initialize)"
    print(f"quorvel mcp, {requests} tools/list requests over stdio, {era}")
    for name, pipelined in (("pipelined", True), ("one at a time", False)):
        r = run(pipelined)
        print(f"  {name:>13}: {r['rps']:8.0f} req/s ({r['elapsed']:.2f} s), server CPU "
              f"{r['cpu_us']:.0f} us/req, peak RSS {r['rss_mb']:.1f} MB; "
              f"answer {r['size']} bytes, {r['tools']} tools")
finally:
    sandbox.terminate()
    sandbox.wait()
PY
