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
import asyncio, http.server, json, os, re, signal, socket, subprocess, sys, tempfile, threading, time
import urllib.error, urllib.request

quorvel, sandbox_bin, slow_bin = sys.argv[1:4]
duration = int(os.environ.get("DURATION", "10"))
connections = [int(c) for c in os.environ.get("CONNECTIONS", "1 16 256").split()]
burst = int(os.environ.get("BURST", "500"))
rounds = int(os.environ.get("ROUNDS", "3"))
list_tool = os.environ.get("TOOL", "quorvel_projects_list")
clock_ticks = os.sysconf("SC_CLK_TCK")

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def wait_listening(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {port}")

sandbox = subprocess.Popen([sandbox_bin, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
import atexit
atexit.register(sandbox.kill)
banner = {}
for line in sandbox.stdout:
    key, *rest = line.split()
    if key == "ready":
        break
    banner.setdefault(key, []).append(rest)
base_url = banner["base_url"][0][0]
token = next(t for label, t in banner["token"] if label == "read_write")

class Serve:
    """One `quorvel mcp serve` process in front of `backend`."""
    def __init__(self, backend, extra=()):
        self.home = tempfile.mkdtemp()
        self.port = free_port()
        self.log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.proc = subprocess.Popen(
            [quorvel, "mcp", "serve", "--listen", f"127.0.0.1:{self.port}", "--backend-url", backend, *extra],
            env={"PATH": os.environ["PATH"], "HOME": self.home}, stderr=self.log)
        atexit.register(self.proc.kill)  # a failed run leaves nothing behind
        wait_listening(self.port)
        self.url = f"http://127.0.0.1:{self.port}/mcp"
    def status(self, key):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])  # kB
    def cpu_seconds(self):
        fields = open(f"/proc/{self.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / clock_ticks
    def threads(self):
        return self.status("Threads")
    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(30)
        assert code == 0, f"mcp serve exited {code}"

UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}

def to_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s)", text)
    return float(m.group(1)) * UNITS[m.group(2)]

def wrk(url, script, conns, env, seconds=duration):
    out = subprocess.run(
        ["wrk", "-t", str(min(conns, 2)), "-c", str(conns), "-d", f"{seconds}s", "--timeout", "30s", "--latency",
         "-s", script, url],
        env={**os.environ, **env}, capture_output=True, text=True, check=True).stdout
    def find(pattern):
        m = re.search(pattern, out, re.M)
        if not m:
            raise SystemExit(f"unexpected wrk output (no {pattern!r}):\n{out}")
        return m.group(1)
    rate = float(find(r"Requests/sec:\s+([\d.]+)"))
    total = int(find(r"(\d+) requests in"))
    p50 = to_ms(find(r"^\s+50%\s+(\S+)\s*$"))
    p99 = to_ms(find(r"^\s+99%\s+(\S+)\s*$"))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    if bad or errors:
        print(out)
        raise SystemExit("wrk saw failed requests")
    return rate, total, p50, p99

def post(url, body):
    req = urllib.request.Request(url, data=body.encode(), method="POST", headers={
        "Content-Type": "application/json", "Accept": "application/json, text/event-stream",
        "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req) as r:
        return r.status, r.read()

bodies = {
    "tools/list": '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
    "tools/call": '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":{}}}' % list_tool,
}
scripts = {"tools/list": "bench/mcp_http_tools_list.lua", "tools/call": "bench/mcp_http_tools_call.lua"}

# The backend requests behind each kind of POST, seen by a recording proxy in front of the sandbox.
class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []
    def do_GET(self):
        Recorder.seen.append(self.path)
        req = urllib.request.Request(base_url + self.path, headers={"Authorization": self.headers["Authorization"]})
        try:
            r = urllib.request.urlopen(req)
            code, body = r.status, r.read()
        except urllib.error.HTTPError as e:
            code, body = e.code, e.read()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

recorder = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
threading.Thread(target=recorder.serve_forever, daemon=True).start()
probe = Serve(f"http://127.0.0.1:{recorder.server_address[1]}")
backend_paths = {}
for kind, body in bodies.items():
    Recorder.seen = []
    status, answer = post(probe.url, body)
    assert status == 200 and b'"isError":true' not in answer, answer[:300]
    backend_paths[kind] = list(Recorder.seen)
probe.stop()
recorder.shutdown()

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
