#!/usr/bin/env bash
# `quorvel mcp serve` under load: wrk posts tools/list (mcp_http_tools_list.lua) and a tools/call
# of a list tool (mcp_http_tools_call.lua) at 1, 16 and 256 connections against the endpoint in
# front of quorvel-sandbox; prints requests per second, p50 and p99 latency, the endpoint's CPU
# time per request and its peak memory (VmHWM), and, at one connection, the time each POST adds
# beyond its backend round trips (each backend request it makes, timed straight against the
# sandbox with mcp_http_backend_get.lua). Then a burst: BURST (default 500) POSTs at once against a
# backend that takes 200 ms per request (bench/slow_backend.cpp), timed from the first byte sent to
# the last answer.
#
# Usage: bench/mcp_http.sh [build dir]   (default build/default); DURATION (seconds per wrk run,
# default 10), CONNECTIONS (default "1 16 256"), BURST, ROUNDS (burst rounds, default 3).
set -euo pipefail
build="${1:-build/default}"
cd "$(dirname "$0")/.."
exec python3 - "$build/cli/cmd/quorvel/quorvel" "$build/cli/cmd/quorvel-sandbox/quorvel-sandbox" \
  "$build/bench/slow_backend" <<'PY'
import asyncio, atexit, json, os, re, signal, subprocess, sys, tempfile, time
sys.path.insert(0, "bench")
from benchlib import backend_paths as record_paths, cpu_seconds, free_port, post as post_as
from benchlib import start_sandbox, wait_listening, wrk as run_wrk

quorvel, sandbox_bin, slow_bin = sys.argv[1:4]
duration = int(os.environ.get("DURATION", "10"))
connections = [int(c) for c in os.environ.get("CONNECTIONS", "1 16 256").split()]
burst = int(os.environ.get("BURST", "500"))
rounds = int(os.environ.get("ROUNDS", "3"))
list_tool = os.environ.get("TOOL", "quorvel_projects_list")

sandbox, base_url, token = start_sandbox(sandbox_bin)

class Serve:
    """One `quorvel mcp serve` process in front of `backend`."""
    def __init__(self, backend, extra=()):
        self.home = tempfile.mkdtemp()
        self.port = free_port()
        self.log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.proc = subprocess.Popen(
            [quorvel, "mcp", "serve", "--listen", f"127.0.0.1:{self.port}", "--backend-url", backend, *extra],
            # One token stands for every caller here: no share of its own limits it.
            env={"PATH": os.environ["PATH"], "HOME": self.home,
                 "QUORVEL_MCP_MAX_CALLER_REQUESTS": "0"}, stderr=self.log)
        atexit.register(self.proc.kill)  # a failed run leaves nothing behind
        wait_listening(self.port)
        self.url = f"http://127.0.0.1:{self.port}/mcp"
    def status(self, key):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)
    def threads(self):
        return self.status("Threads")
    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(30)
        assert code == 0, f"mcp serve exited {code}"

def wrk(url, script, conns, env, seconds=duration):
    return run_wrk(url, script, conns, env, seconds)

def post(url, body):
    return post_as(url, body, token)

bodies = {
    "tools/list": '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
    "tools/call": '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":{}}}' % list_tool,
}
scripts = {"tools/list": "bench/mcp_http_tools_list.lua", "tools/call": "bench/mcp_http_tools_call.lua"}

# The backend requests behind each kind of POST, seen by a recording proxy in front of the sandbox.
backend_paths = record_paths(base_url, token, Serve, bodies)

print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; wrk {duration} s per run")
backend_ms = {}
for path in sorted({p for ps in backend_paths.values() for p in ps}):
    _, _, p50, _ = wrk(base_url + path, "bench/mcp_http_backend_get.lua", 1, {"TOKEN": token}, max(3, duration // 2))
    backend_ms[path] = p50
    print(f"backend GET {path}: p50 {p50:.3f} ms at 1 connection")

print()
print("| POST | connections | req/s | p50 | p99 | endpoint CPU / request | peak RSS | threads at end |")
print("|---|---|---|---|---|---|---|---|")
added = {}
for kind in bodies:
    for conns in connections:
        serve = Serve(base_url)
        post(serve.url, bodies[kind])  # warm: the first connection to the backend
        cpu0 = serve.cpu_seconds()
        rate, total, p50, p99 = wrk(serve.url, scripts[kind], conns, {"TOKEN": token, "TOOL": list_tool})
        cpu = (serve.cpu_seconds() - cpu0) / total * 1e6
        hwm = serve.status("VmHWM") / 1024
        threads = serve.threads()
        serve.stop()
        print(f"| {kind} | {conns} | {rate:.0f} | {p50:.2f} ms | {p99:.2f} ms | {cpu:.0f} µs | {hwm:.1f} MB | {threads} |")
        if conns == 1:
            added[kind] = p50 - sum(backend_ms[p] for p in backend_paths[kind])

print()
for kind, extra in added.items():
    trips = " + ".join(backend_paths[kind])
    print(f"{kind}: at 1 connection each POST adds {extra:.3f} ms beyond its backend round trips ({trips})")

# The burst: a backend that takes 200 ms for every request, and BURST POSTs sent at once.
slow = subprocess.Popen([slow_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
atexit.register(slow.kill)
slow_url = slow.stdout.readline().strip()

async def fire(port, body, n):
    raw = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
           f"Accept: application/json, text/event-stream\r\nAuthorization: Bearer {token}\r\n"
           f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    conns = await asyncio.gather(*[asyncio.open_connection("127.0.0.1", port) for _ in range(n)])
    async def exchange(reader, writer):
        writer.write(raw)
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
        await reader.readexactly(length)
        writer.close()
        return int(head.split()[1]), time.perf_counter()
    t0 = time.perf_counter()
    results = await asyncio.gather(*[exchange(r, w) for r, w in conns])
    statuses = [s for s, _ in results]
    assert statuses.count(200) == n, statuses
    return max(t for _, t in results) - t0

print()
for kind, body, trips in [("tools/list", bodies["tools/list"], 1),
                          ("tools/call quorvel_whoami", '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_whoami"}}', 2)]:
    serve = Serve(slow_url, ["--max-backend-requests", str(burst)])  # the burst is one tenant's
    walls = [asyncio.run(fire(serve.port, body, burst)) for _ in range(rounds)]
    hwm = serve.status("VmHWM") / 1024
    serve.stop()
    print(f"burst of {burst} {kind} ({trips} backend request(s) of 200 ms each): all answered in "
          + ", ".join(f"{w:.2f} s" for w in walls) + f"; peak RSS {hwm:.1f} MB")

slow.stdin.close()
slow.wait()
sandbox.send_signal(signal.SIGTERM)
sandbox.wait()
PY
