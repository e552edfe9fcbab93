# The driver of bench/peer_compare.sh; see there for what it measures.
import asyncio, atexit, json, os, re, resource, shutil, signal, statistics, subprocess, sys
import tempfile, time

sys.path.insert(0, "bench")
from benchlib import backend_paths, cpu_seconds, free_port, post as post_as, start_sandbox
from benchlib import wait_listening, wrk as run_wrk

build = sys.argv[1]
quorvel = f"{build}/cli/cmd/quorvel/quorvel"
sandbox_bin = f"{build}/cli/cmd/quorvel-sandbox/quorvel-sandbox"
rounds = int(os.environ.get("ROUNDS", "3"))
requests = int(os.environ.get("REQUESTS", "2000"))
duration = int(os.environ.get("DURATION", "5"))
idle_conns = int(os.environ.get("IDLE", "1000"))
runs = int(os.environ.get("RUNS", "50"))
only = set(os.environ.get("ONLY", "stdio http idle start").split())
tool = "quorvel_projects_list"
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # children inherit room for IDLE conns


def load():
    return f"{os.getloadavg()[0]:.1f}"


def spawn(argv, **kw):
    proc = subprocess.Popen(argv, **kw)
    atexit.register(proc.kill)
    return proc


def switches(pid):
    """Context switches of all the process's threads so far: those where a thread waited
    (voluntary) and those where the scheduler took the core from it (a busy machine's share)."""
    voluntary = preempted = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for line in open(f"/proc/{pid}/task/{task}/status"):
                if line.startswith("voluntary_ctxt_switches"):
                    voluntary += int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches"):
                    preempted += int(line.split()[1])
        except FileNotFoundError:
            pass
    return voluntary, preempted


def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])


sandbox, base_url, token = start_sandbox(sandbox_bin)
env = {"PATH": os.environ["PATH"], "HOME": work, "QUORVEL_BASE_URL": base_url, "QUORVEL_TOKEN": token}


def line(id, method, params=None):
    m = {"jsonrpc": "2.0", "id": id, "method": method}
    if params is not None:
        m["params"] = params
    return (json.dumps(m, separators=(",", ":")) + "\n").encode()


OPEN = line(0, "initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}) + \
    b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n'
CALL = {"name": tool, "arguments": {}}
BODIES = {"tools/list": '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
          "tools/call": json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": CALL})}
SCRIPTS = {"tools/list": "bench/mcp_http_tools_list.lua", "tools/call": "bench/mcp_http_tools_call.lua"}

# Our tool list, for the peer to register.
ours = spawn([quorvel, "mcp"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
             stderr=subprocess.DEVNULL)
out, _ = ours.communicate(OPEN + line(1, "tools/list"), timeout=60)
tools_file = os.path.join(work, "tools.json")
json.dump(json.loads(out.splitlines()[-1])["result"], open(tools_file, "w"))


def post(url, body):
    return post_as(url, body, token)


class Ours:
    name = "quorvel"

    def __init__(self, backend=None):
        self.port = free_port()
        self.proc = spawn([quorvel, "mcp", "serve", "--listen", f"127.0.0.1:{self.port}",
                           "--backend-url", backend or base_url,
                           # every connection of the load is one caller of one backend: no 503s
                           "--max-backend-requests", "0"], env=env, stderr=subprocess.DEVNULL)
        wait_listening(self.port)
        self.url = f"http://127.0.0.1:{self.port}/mcp"

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)


paths = backend_paths(base_url, token, Ours, BODIES)
assert paths["tools/list"] == paths["tools/call"][:1] and len(paths["tools/call"]) == 2, paths
plan_file = os.path.join(work, "plan.json")
json.dump({"access": paths["tools/list"][0], "calls": {tool: paths["tools/call"][1]}}, open(plan_file, "w"))
print(f"backend requests: tools/list {paths['tools/list']}, tools/call {paths['tools/call']}")


class Peer:
    name = "peer"

    def __init__(self):
        self.port = free_port()
        self.proc = spawn(["node", "bench/peer/server.mjs", "http", tools_file, base_url, str(self.port), plan_file],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port)
        self.url = f"http://127.0.0.1:{self.port}/mcp"

    def stop(self):
        self.proc.kill()
        self.proc.wait(30)


def med(xs):
    return statistics.median(xs)


def table(title, rows, cols):
    print(f"\n{title} (load {load()})")
    print("| " + " | ".join(cols) + " |")
    print("|" + "---|" * len(cols))
    for r in rows:
        print("| " + " | ".join(r) + " |")


# ---- stdio ---------------------------------------------------------------------------------

def stdio_run(which, kind):
    argv = [quorvel, "mcp"] if which == "quorvel" else \
        ["node", "bench/peer/server.mjs", "stdio", tools_file, base_url, token, plan_file]
    errors = open(os.path.join(work, f"{which}.stderr"), "wb")
    proc = spawn(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
    proc.stdin.write(OPEN)
    proc.stdin.flush()
    proc.stdout.readline()
    params = CALL if kind == "tools/call" else None
    first = line(1, kind, params)
    proc.stdin.write(first)  # warm: the first backend connection, the first call
    proc.stdin.flush()
    answer = json.loads(proc.stdout.readline())
    if "result" not in answer or answer["result"].get("isError"):
        raise SystemExit(f"{which} failed the first {kind}: {answer}\n" +
                         open(errors.name, errors="replace").read()[-2000:])
    lines = [line(i, kind, params) for i in range(2, requests + 2)]
    cpu0, sw0, t0 = cpu_seconds(proc.pid), switches(proc.pid), time.perf_counter()
    for l in lines:
        proc.stdin.write(l)
        proc.stdin.flush()
        proc.stdout.readline()
    elapsed = time.perf_counter() - t0
    cpu = cpu_seconds(proc.pid) - cpu0
    sw = [now - then for now, then in zip(switches(proc.pid), sw0)]
    t1 = time.perf_counter()
    proc.stdin.close()
    proc.wait(30)
    exit_ms = (time.perf_counter() - t1) * 1e3
    return {"rps": requests / elapsed, "cpu": cpu / requests * 1e6, "sw": sw[0] / requests,
            "pre": sw[1] / requests, "exit": exit_ms}


if "stdio" in only:
    results = {}
    for _ in range(rounds):
        for kind in BODIES:
            for which in ("quorvel", "peer"):
                results.setdefault((kind, which), []).append(stdio_run(which, kind))
    rows = []
    for kind in BODIES:
        q, p = results[(kind, "quorvel")], results[(kind, "peer")]
        m = {w: {k: med([r[k] for r in rs]) for k in rs[0]} for w, rs in (("q", q), ("p", p))}
        rows.append([kind, f"{m['q']['rps']:.0f}", f"{m['p']['rps']:.0f}", f"{m['q']['rps'] / m['p']['rps']:.2f}",
                     f"{m['q']['cpu']:.0f} / {m['p']['cpu']:.0f} µs", f"{m['q']['sw']:.2f} / {m['p']['sw']:.2f} (+{m['q']['pre']:.2f} / +{m['p']['pre']:.2f})",
                     f"{m['q']['exit']:.1f} / {m['p']['exit']:.1f} ms"])
    table(f"stdio, one request at a time, {requests} requests, medians of {rounds} rounds", rows,
          ["request", "quorvel req/s", "peer req/s", "ratio", "CPU / request (quorvel / peer)",
           "context switches / request (+ preempted)", "exit after input closes"])

# ---- HTTP ----------------------------------------------------------------------------------

def wrk(name, url, script, conns):
    rate, total, _, p99 = run_wrk(url, script, conns, {"TOKEN": token, "TOOL": tool}, duration)
    return rate, total, p99


if "http" in only:
    results = {}
    for _ in range(rounds):
        for kind in BODIES:
            for conns in (16, 256):
                for server in (Ours, Peer):
                    s = server()
                    post(s.url, BODIES[kind])
                    cpu0 = cpu_seconds(s.proc.pid)
                    rate, total, p99 = wrk(s.name, s.url, SCRIPTS[kind], conns)
                    cpu = (cpu_seconds(s.proc.pid) - cpu0) / total * 1e6
                    s.stop()
                    results.setdefault((kind, conns, s.name), []).append((rate, p99, cpu))
    rows = []
    for kind in BODIES:
        for conns in (16, 256):
            q = [med(x) for x in zip(*results[(kind, conns, "quorvel")])]
            p = [med(x) for x in zip(*results[(kind, conns, "peer")])]
            rows.append([kind, str(conns), f"{q[0]:.0f}", f"{p[0]:.0f}", f"{q[0] / p[0]:.2f}",
                         f"{q[1]:.2f} / {p[1]:.2f} ms", f"{q[1] / p[1]:.2f}", f"{q[2]:.0f} / {p[2]:.0f} µs"])
    table(f"HTTP, wrk {duration} s per run, medians of {rounds} rounds", rows,
          ["POST", "connections", "quorvel req/s", "peer req/s", "ratio", "p99 (quorvel / peer)", "p99 ratio",
           "CPU / request"])

# ---- idle keep-alive connections -----------------------------------------------------------

async def hold(port, n):
    body = BODIES["tools/list"]
    raw = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
           f"Accept: application/json, text/event-stream\r\nAuthorization: Bearer {token}\r\n"
           f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    async def exchange(reader, writer):
        writer.write(raw)
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        m = re.search(rb"Content-Length: (\d+)", head, re.I)
        if m:
            await reader.readexactly(int(m.group(1)))
        else:  # chunked: read to the last chunk
            while True:
                size = int((await reader.readuntil(b"\r\n")).strip(), 16)
                await reader.readexactly(size + 2)
                if size == 0:
                    break
    # One connection at a time, so that what stays is what an idle connection holds, not the
    # workers a burst would start.
    conns = []
    for _ in range(n):
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        await exchange(reader, writer)
        conns.append((reader, writer))
    return conns


if "idle" in only:
    results = {}
    for _ in range(rounds):
        for server in (Ours, Peer):
            s = server()
            post(s.url, BODIES["tools/list"])
            time.sleep(0.5)
            before = rss_kb(s.proc.pid)
            loop = asyncio.new_event_loop()
            conns = loop.run_until_complete(hold(s.port, idle_conns))
            time.sleep(1.0)
            after = rss_kb(s.proc.pid)
            for _, w in conns:
                w.close()
            loop.close()
            s.stop()
            results.setdefault(s.name, []).append((after - before) / idle_conns)
    q, p = med(results["quorvel"]), med(results["peer"])
    table(f"{idle_conns} idle keep-alive connections after one tools/list each, medians of {rounds} rounds",
          [[f"{q:.1f} KB", f"{p:.1f} KB", f"{q / p:.2f}"]], ["quorvel per connection", "peer per connection", "ratio"])

# ---- start-up ------------------------------------------------------------------------------

def hyperfine(commands, env_extra=None):
    report = os.path.join(work, "hf.json")
    subprocess.run(["hyperfine", "-N", "--warmup", "10", "--runs", str(runs), "--export-json", report, *commands],
                   env={**env, **(env_extra or {})}, check=True, capture_output=True)
    return [r["median"] * 1e3 for r in json.load(open(report))["results"]]


if "start" in only:
    # Short rounds, alternating, and the median of the rounds' ratios: hyperfine runs one command's
    # runs before the other's, so a change in the machine's load between them would otherwise
    # land on one side only.
    empty = os.path.join(work, "empty")
    subprocess.run(["cc", "-O2", "-o", empty, "-x", "c", "-"], input=b"int main(void){return 0;}", check=True)
    url = f"{base_url}/api/projects/?page_size=50"
    pairs = {
        "quorvel version / empty C program": [f"{quorvel} version", empty],
        # curl gets the same URL and headers as the tool sends (bench/cli_vs_curl.sh)
        "quorvel projects list / curl -s": [
            f"{quorvel} projects list",
            f"curl -s -H 'Authorization: Bearer {token}' -H 'Accept: application/json' "
            f"-H 'User-Agent: quorvel-cli/26.9.54' {url}"],
    }
    start_rounds = int(os.environ.get("START_ROUNDS", "10"))
    results = {name: [] for name in pairs}
    for _ in range(start_rounds):
        for name, commands in pairs.items():
            results[name].append(hyperfine(commands))
    rows = []
    for name, rs in results.items():
        a, b = med([r[0] for r in rs]), med([r[1] for r in rs])
        rows.append([name, f"{a:.2f} / {b:.2f} ms", f"{med([r[0] / r[1] for r in rs]):.2f}"])
    table(f"start-up, hyperfine -N, {start_rounds} alternating rounds of {runs} runs", rows,
          ["commands", "medians", "median of the rounds' ratios"])
