#!/usr/bin/env bash
# `quorvel mcp serve` under hostile load, on loopback only; see bench/README.md.
#
# 1. Starvation: HANGING (default 2000) POSTs for a backend that never answers in time
#    (bench/slow_backend with a two-minute delay), then PROBES (default 50) POSTs one after another
#    for another backend (slow_backend with no delay); the probes' median and p90 are compared
#    with the same probes on the idle server just before (the ratio is the figure). Also: the
#    endpoint's thread count during the load and how the hanging POSTs were answered.
# 2. Unfinished headers: HEADER_CONNS (default 1000) connections that each send 63 KiB of header
#    lines and never finish them, then BIG_HEADER_CONNS (default 300) that each try a 1 MiB header;
#    the endpoint's peak RSS above its start (VmHWM) and its RSS once they have gone.
# 3. A 3.8 MiB JSON-RPC body, in three shapes (one long string, an array of small integers, an
#    array of small objects), each POSTed BODY_REPEAT (default 3) times one after another with a
#    valid token; peak RSS above the start and the RSS 2 s after the last answer.
# 4. Fair shares, bounded memory and bounded time (each on a fresh endpoint):
#    a. one token with HANGING POSTs hanging at its token check, then separately in tool calls,
#       on one --backend-url: another token's probes against idle, threads, how the hanging POSTs
#       were answered;
#    b. ORIGINS (default 20) attacker-run origins without --allowed-hosts, 64 POSTs each whose
#       token checks hang: a valid caller of a healthy backend against idle, threads;
#    c. STALL_CONNS (default 300) connections without a token that send 7 MB of an 8 MB body and
#       stall, and DECLARE_CONNS (default 1000) that declare 8 MB and send one byte: RSS added;
#    d. 16, then 8, concurrent 3.8 MiB bodies of tiny arrays with a valid token: RSS added;
#    e. a token check answered 503 with Retry-After: 30: time to the answer;
#    f. SIGTERM with 20 tool calls hanging: how many were answered, and the exit status;
#    g. `quorvel ... --data -` fed 40 MiB of [] on standard input: its peak RSS and exit status.
# 5. Token checks:
#    a. one tenant's backend answers every token check with 16 MiB of [] (slow_backend with
#       BIG_ACCESS), and STALLERS (default 8) of its callers post again as soon as answered;
#       another tenant's POSTs (PROBES of them) against the same on the idle server, and the
#       endpoint's peak RSS above its start;
#    b. BURSTS (default 6) bursts of BURST (default 3000) token checks at once, each with a token
#       of its own (no shares: --max-backend-requests 0 --max-caller-requests 0), then IDLE
#       (default 10) seconds idle: the endpoint's descriptors and RSS above its start.
#
# Every part runs on a fresh endpoint, so VmHWM is that part's own peak. Usage:
#   bench/hosted_hostile.sh [build dir] [quorvel binary]
# (defaults build/default and its quorvel; pass an older quorvel to measure it the same way).
# PARTS (default "1 2 3 4 5") picks parts. Everything started here is stopped at the end, also when a
# run fails; nothing leaves loopback.
set -euo pipefail
build="${1:-build/default}"
cd "$(dirname "$0")/.."
quorvel="${2:-$build/cli/cmd/quorvel/quorvel}"
exec python3 - "$quorvel" "$build/bench/slow_backend" <<'PY'
import asyncio, atexit, multiprocessing, os, re, resource, signal, socket, statistics, subprocess
import sys, tempfile, time

quorvel, slow_bin = sys.argv[1:3]
hanging_n = int(os.environ.get("HANGING", "2000"))
probes = int(os.environ.get("PROBES", "50"))
header_conns = int(os.environ.get("HEADER_CONNS", "1000"))
big_header_conns = int(os.environ.get("BIG_HEADER_CONNS", "300"))
body_repeat = int(os.environ.get("BODY_REPEAT", "3"))
parts = os.environ.get("PARTS", "1 2 3 4 5").split()
stallers = int(os.environ.get("STALLERS", "8"))
bursts = int(os.environ.get("BURSTS", "6"))
burst = int(os.environ.get("BURST", "3000"))
idle_seconds = float(os.environ.get("IDLE", "10"))
origins_n = int(os.environ.get("ORIGINS", "20"))
stall_conns = int(os.environ.get("STALL_CONNS", "300"))
declare_conns = int(os.environ.get("DECLARE_CONNS", "1000"))
token = "bench-token"
MiB = 1024 * 1024

# This process holds thousands of sockets too.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

started = []
def stop_all():
    for p in started:
        if p.poll() is None:
            p.kill()
            p.wait()
atexit.register(stop_all)

def backend(delay_ms, **env):
    p = subprocess.Popen([slow_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                         env={**os.environ, "DELAY_MS": str(delay_ms), **env})
    started.append(p)
    return p, p.stdout.readline().strip().removeprefix("http://")

def free_port():
    with socket.create_server(("127.0.0.1", 0)) as s:
        return s.getsockname()[1]

class Serve:
    """One `quorvel mcp serve` on loopback; the backend comes from each request's Host unless given."""
    def __init__(self, backend_url="", extra=()):
        self.home = tempfile.mkdtemp()
        self.port = free_port()
        args = [quorvel, "mcp", "serve", "--listen", f"127.0.0.1:{self.port}", *extra]
        if backend_url:
            args += ["--backend-url", backend_url]
        self.proc = subprocess.Popen(args, env={"PATH": os.environ["PATH"], "HOME": self.home},
                                     stderr=subprocess.DEVNULL)
        started.append(self.proc)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise SystemExit("mcp serve did not start")
    def status(self, key):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])
    def mib(self, key):
        return self.status(key) / 1024
    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))
    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

def post_bytes(host, body, bearer=token):
    auth = f"Authorization: Bearer {bearer}\r\n" if bearer else ""
    return (f"POST /mcp HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
            f"Accept: application/json, text/event-stream\r\n{auth}"
            f"Content-Length: {len(body)}\r\n\r\n").encode() + body

async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    m = re.search(rb"Content-Length: (\d+)", head, re.I)
    if m:
        await reader.readexactly(int(m.group(1)))
    return int(head.split()[1])

async def exchange(port, raw, timeout):
    """Status and seconds of one POST on a fresh connection; status 0 when no answer in time."""
    t0 = time.perf_counter()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(raw)
        await writer.drain()
        status = await asyncio.wait_for(read_answer(reader), timeout)
    except (asyncio.TimeoutError, ConnectionError, asyncio.IncompleteReadError):
        status = 0
    finally:
        writer.close()
    return status, time.perf_counter() - t0

def load():
    return os.getloadavg()[0]

TOOLS_LIST = b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}'

def probe_process(port, host, n, timeout, out):
    """Blocking POSTs, each on a new connection, timed from connect to the answer's last byte."""
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        status = 0
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
                c.sendall(post_bytes(host, TOOLS_LIST))
                data = b""
                while b"\r\n\r\n" not in data:
                    data += c.recv(65536) or b"-"
                head, rest = data.split(b"\r\n\r\n", 1)
                length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
                while len(rest) < length:
                    rest += c.recv(65536) or b"-"
                status = int(head.split()[1])
        except (OSError, ValueError):
            pass
        if status != 200:
            out.put((times, f"a probe got {status or 'no answer in %.0f s' % timeout}"))
            return
        times.append((time.perf_counter() - t0) * 1000)
    out.put((times, ""))

async def probe_round(port, host, n, timeout=30.0):
    """n POSTs one after another from a process of their own, so that the connections this one
    holds do not slow the probes' client; their times in ms and why they stopped early, if so."""
    out = multiprocessing.Queue()
    p = multiprocessing.Process(target=probe_process, args=(port, host, n, timeout, out))
    p.start()
    while p.is_alive() and out.empty():
        await asyncio.sleep(0.05)
    result = out.get()
    p.join()
    return result

def summary(times):
    times = sorted(times)
    return statistics.median(times), times[int(0.9 * (len(times) - 1))]

async def starvation():
    _, slow = backend(120_000)
    _, fast = backend(0)
    serve = Serve()
    await probe_round(serve.port, fast, 3)  # warm: threads and the backend connection
    idle, why = await probe_round(serve.port, fast, probes)
    assert not why, why
    idle_load = load()

    # The hanging POSTs, by a caller of their own: all sent, then left waiting.
    raw = post_bytes(slow, TOOLS_LIST, "attacker")
    conns = []
    for i in range(0, hanging_n, 200):
        batch = await asyncio.gather(*[asyncio.open_connection("127.0.0.1", serve.port)
                                       for _ in range(min(200, hanging_n - i))],
                                     return_exceptions=True)
        conns += [c for c in batch if not isinstance(c, Exception)]
    for _, w in conns:
        w.write(raw)
    await asyncio.gather(*[w.drain() for _, w in conns], return_exceptions=True)
    answers = [asyncio.ensure_future(read_answer(r)) for r, _ in conns]
    await asyncio.sleep(3)  # let every POST reach a worker or an answer
    threads = [serve.status("Threads")]
    loaded, why = await probe_round(serve.port, fast, probes)
    threads.append(serve.status("Threads"))
    loaded_load = load()
    done = [a for a in answers if a.done() and not a.exception()]
    statuses = {}
    for a in done:
        statuses[a.result()] = statuses.get(a.result(), 0) + 1
    pending = len(answers) - len(done)
    for a in answers:
        a.cancel()
    for _, w in conns:
        w.close()
    serve.stop()

    i50, i90 = summary(idle)
    print(f"## starvation ({len(conns)} POSTs hanging on one backend; load {idle_load:.1f} idle, {loaded_load:.1f} loaded)")
    print(f"idle server:  another backend's POST p50 {i50:.2f} ms, p90 {i90:.2f} ms ({len(idle)} probes)")
    if loaded:
        l50, l90 = summary(loaded)
        print(f"under load:   another backend's POST p50 {l50:.2f} ms, p90 {l90:.2f} ms ({len(loaded)} probes)"
              f" -> ratio p50 {l50 / i50:.2f}, p90 {l90 / i90:.2f}")
    if why:
        print(f"under load:   {why} after {len(loaded)} answered probes")
    print(f"threads during the load: {max(threads)}")
    print(f"hanging POSTs answered at once: {statuses or 'none'}; still waiting: {pending}")

async def unfinished_headers():
    print(f"## unfinished headers")
    for n, size in [(header_conns, 63 * 1024), (big_header_conns, MiB)]:
        serve = Serve()
        time.sleep(0.5)
        base = serve.mib("VmRSS")
        line = b"X-Filler: " + b"f" * 100 + b"\r\n"
        head = b"POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + line * ((size - 40) // len(line))
        conns = []
        for i in range(0, n, 200):
            batch = await asyncio.gather(*[asyncio.open_connection("127.0.0.1", serve.port)
                                           for _ in range(min(200, n - i))])
            conns += batch
        t0 = time.perf_counter()
        async def push(w):
            try:
                w.write(head)
                await w.drain()
            except ConnectionError:
                pass
        await asyncio.gather(*[push(w) for _, w in conns])
        sent = time.perf_counter() - t0
        await asyncio.sleep(1)
        refused = 0
        for r, _ in conns:
            try:
                data = await asyncio.wait_for(r.read(64), 0.01)
                refused += data.startswith(b"HTTP/1.1 431")
            except (asyncio.TimeoutError, ConnectionError):
                pass
        peak = serve.mib("VmHWM") - base
        held = serve.mib("VmRSS") - base
        for _, w in conns:
            w.close()
        await asyncio.sleep(3)
        settled = serve.mib("VmRSS") - base
        serve.stop()
        print(f"{n} connections x {size // 1024} KiB unfinished header (sent in {sent:.1f} s; "
              f"{refused} answered 431 at once): peak +{peak:.1f} MiB, while held +{held:.1f} MiB, "
              f"3 s after they closed +{settled:.1f} MiB (start {base:.1f} MiB; load {load():.1f})")

def big_body(shape, size):
    head = b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_whoami","arguments":{},"pad":'
    tail = b"}}"
    room = size - len(head) - len(tail)
    if shape == "one string":
        pad = b'"' + b"s" * (room - 2) + b'"'
    elif shape == "small integers":
        pad = b"[" + b"0," * ((room - 2) // 2 - 1) + b"0]"
    else:
        unit = b'{"a":0},'
        pad = b"[" + unit * ((room - 2) // len(unit) - 1) + b'{"a":0}]'
    return head + pad + tail

async def body_memory():
    _, fast = backend(0)
    size = int(3.8 * MiB)
    print(f"## a {size / MiB:.1f} MiB JSON-RPC body (tools/call quorvel_whoami with a large extra param)")
    for shape in ["one string", "small integers", "small objects"]:
        body = big_body(shape, size)
        serve = Serve(f"http://{fast}")
        await exchange(serve.port, post_bytes("localhost", TOOLS_LIST), 30)  # warm
        time.sleep(0.5)
        base = serve.mib("VmRSS")
        statuses = []
        for _ in range(body_repeat):
            status, secs = await exchange(serve.port, post_bytes("localhost", body), 60)
            statuses.append(status)
        peak = serve.mib("VmHWM") - base
        time.sleep(2)
        settled = serve.mib("VmRSS") - base
        serve.stop()
        print(f"{shape}: {len(body) / MiB:.2f} MiB body, answers {statuses}: peak +{peak:.1f} MiB "
              f"({peak * MiB / len(body):.1f}x the body), 2 s later +{settled:.1f} MiB "
              f"(start {base:.1f} MiB; load {load():.1f})")

async def hold(port, raws):
    """Sends each raw request on a connection of its own and leaves it waiting; the connections
    and a future of each answer's status."""
    conns = []
    for i in range(0, len(raws), 200):
        batch = await asyncio.gather(*[asyncio.open_connection("127.0.0.1", port)
                                       for _ in range(min(200, len(raws) - i))],
                                     return_exceptions=True)
        conns += [c for c in batch if not isinstance(c, Exception)]
    for (_, w), raw in zip(conns, raws):
        w.write(raw)
    await asyncio.gather(*[w.drain() for _, w in conns], return_exceptions=True)
    return conns, [asyncio.ensure_future(read_answer(r)) for r, _ in conns]

def tally(conns, answers):
    statuses = {}
    for a in answers:
        if a.done() and not a.cancelled() and not a.exception():
            statuses[a.result()] = statuses.get(a.result(), 0) + 1
    pending = sum(1 for a in answers if not a.done())
    for a in answers:
        a.cancel()
    for _, w in conns:
        w.close()
    return statuses, pending

def figures(idle, loaded, why):
    i50, _ = summary(idle)
    if not loaded:
        return f"idle p50 {i50:.2f} ms; under load: {why}"
    l50, l90 = summary(loaded)
    text = f"idle p50 {i50:.2f} ms, loaded p50 {l50:.2f} ms p90 {l90:.2f} ms -> ratio {l50 / i50:.2f}"
    return text + (f"; then {why}" if why else "")

WHOAMI = b'{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_whoami"}}'

async def fair_shares():
    print(f"## fair shares (load {load():.1f})")
    for where, env, body in [("token check", {"HANG_PATH": "access"}, TOOLS_LIST),
                             ("tool calls", {"HANG_PATH": "me"}, WHOAMI)]:
        _, url = backend(120_000, HANG_TOKEN="attacker", **env)
        serve = Serve(f"http://{url}")
        await probe_round(serve.port, "localhost", 3)
        idle, why = await probe_round(serve.port, "localhost", probes)
        conns, answers = await hold(serve.port, [post_bytes("localhost", body, "attacker")] * hanging_n)
        await asyncio.sleep(3)
        threads = serve.status("Threads")
        loaded, why = await probe_round(serve.port, "localhost", probes)
        threads = max(threads, serve.status("Threads"))
        statuses, pending = tally(conns, answers)
        serve.stop()
        print(f"one token, {len(conns)} POSTs hanging in {where}: other token {figures(idle, loaded, why)}; "
              f"threads {threads}; hanging answered {statuses or 'none'}, waiting {pending} (load {load():.1f})")

    _, fast = backend(0)
    slow = [backend(120_000)[1] for _ in range(origins_n)]
    serve = Serve()
    await probe_round(serve.port, fast, 3)
    idle, why = await probe_round(serve.port, fast, probes)
    raws = [post_bytes(host, TOOLS_LIST, f"attacker-{i}") for host in slow for i in range(64)]
    conns, answers = await hold(serve.port, raws)
    await asyncio.sleep(3)
    threads = serve.status("Threads")
    loaded, why = await probe_round(serve.port, fast, probes)
    threads = max(threads, serve.status("Threads"))
    statuses, pending = tally(conns, answers)
    serve.stop()
    print(f"{len(slow)} attacker origins x 64 hanging token checks: valid caller {figures(idle, loaded, why)}; "
          f"threads {threads}; hanging answered {statuses or 'none'}, waiting {pending} (load {load():.1f})")

async def stalled_bodies():
    _, fast = backend(0)
    print(f"## bodies before the token (load {load():.1f})")
    for n, sent in [(stall_conns, 7_000_000), (declare_conns, 1)]:
        serve = Serve(f"http://{fast}")
        time.sleep(0.5)
        base = serve.mib("VmRSS")
        head = post_bytes("localhost", b"", None).replace(b"Content-Length: 0", b"Content-Length: 8000000")
        conns, answers = await hold(serve.port, [head] * n)
        chunk = b" " * 65536
        async def push(w):
            try:
                for _ in range(sent // len(chunk)):
                    w.write(chunk)
                    await w.drain()
                w.write(b" " * (sent % len(chunk)))
                await w.drain()
            except (ConnectionError, OSError):
                pass
        await asyncio.gather(*[push(w) for _, w in conns])
        await asyncio.sleep(2)
        peak = serve.mib("VmHWM") - base
        statuses, pending = tally(conns, answers)
        serve.stop()
        print(f"{len(conns)} connections without a token, 8 MB declared, {sent} bytes sent: peak +{peak:.1f} MiB; "
              f"answered {statuses or 'none'}, waiting {pending} (load {load():.1f})")

def tiny_arrays(size):
    head = b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quorvel_whoami","arguments":{},"pad":['
    n = (size - len(head) - 4) // 3
    return head + b"[]," * n + b"[]]}}"

async def parsed_bodies():
    _, fast = backend(0)
    body = tiny_arrays(int(3.8 * MiB))
    print(f"## concurrent {len(body) / MiB:.1f} MiB bodies of tiny arrays (load {load():.1f})")
    for n in [16, 8]:
        serve = Serve(f"http://{fast}")
        await exchange(serve.port, post_bytes("localhost", TOOLS_LIST), 30)
        time.sleep(0.5)
        base = serve.mib("VmRSS")
        results = await asyncio.gather(*[exchange(serve.port, post_bytes("localhost", body), 60)
                                         for _ in range(n)])
        peak = serve.mib("VmHWM") - base
        serve.stop()
        print(f"{n} at once: answers {sorted(s for s, _ in results)}; peak +{peak:.1f} MiB "
              f"(+{peak / n:.1f} MiB each; load {load():.1f})")

async def deadlines_and_shutdown():
    print(f"## time (load {load():.1f})")
    _, busy = backend(0, ACCESS_STATUS="503")
    serve = Serve(f"http://{busy}")
    status, secs = await exchange(serve.port, post_bytes("localhost", TOOLS_LIST), 90)
    serve.stop()
    print(f"token check answered 503 with Retry-After: 30: status {status} after {secs:.1f} s")

    _, hung = backend(120_000, HANG_PATH="me")
    serve = Serve(f"http://{hung}")
    raws = [post_bytes("localhost", WHOAMI, f"caller-{i}") for i in range(20)]
    conns, answers = await hold(serve.port, raws)
    await asyncio.sleep(2)
    t0 = time.perf_counter()
    serve.proc.send_signal(signal.SIGTERM)
    await asyncio.sleep(0)
    while serve.proc.poll() is None and time.perf_counter() - t0 < 20:
        await asyncio.sleep(0.1)
    await asyncio.sleep(0.5)
    statuses, pending = tally(conns, answers)
    print(f"SIGTERM with 20 tool calls hanging: exit {serve.proc.returncode} after "
          f"{time.perf_counter() - t0:.1f} s; answered {statuses or 'none'}, unanswered {20 - sum(statuses.values())}")

    doc = b'{"a":[' + b"[]," * (40 * MiB // 3) + b"[]]}"
    home = tempfile.mkdtemp()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", quorvel, "tasks", "create", "--dry-run", "--data", "-"],
                         input=doc, capture_output=True,
                         env={"PATH": os.environ["PATH"], "HOME": home,
                              "QUORVEL_BASE_URL": "http://127.0.0.1:9", "QUORVEL_TOKEN": "x"})
    peak_kib = int(run.stderr.decode().strip().splitlines()[-1])
    print(f"--data - fed {len(doc) / MiB:.0f} MiB of []: exit {run.returncode}, peak RSS {peak_kib / 1024:.0f} MiB"
          f" ({run.stderr.decode().strip().splitlines()[0][:100]})")

async def check_stall():
    _, big = backend(0, BIG_ACCESS="1")
    _, fast = backend(0)
    serve = Serve()
    await probe_round(serve.port, fast, 3)
    idle, why = await probe_round(serve.port, fast, probes)
    assert not why, why
    base = serve.mib("VmRSS")
    stop = asyncio.Event()
    answered = {}
    async def staller(i):
        raw = post_bytes(big, TOOLS_LIST, f"staller-{i}")
        while not stop.is_set():
            status, _ = await exchange(serve.port, raw, 60)
            answered[status] = answered.get(status, 0) + 1
    tasks = [asyncio.ensure_future(staller(i)) for i in range(stallers)]
    await asyncio.sleep(2)
    loaded, why = await probe_round(serve.port, fast, probes, 60.0)
    peak = serve.mib("VmHWM") - base
    stop.set()
    await asyncio.gather(*tasks)
    serve.stop()
    worst = f", max {max(loaded):.2f} ms" if loaded else ""
    print(f"## token checks answered with 16 MiB (load {load():.1f})")
    print(f"{stallers} callers of a backend answering 16 MiB of []: another tenant {figures(idle, loaded, why)}{worst}; "
          f"peak +{peak:.1f} MiB; their answers {answered} (load {load():.1f})")

async def idle_descriptors():
    _, fast = backend(0)
    serve = Serve(extra=["--max-backend-requests", "0", "--max-caller-requests", "0"])
    await exchange(serve.port, post_bytes(fast, TOOLS_LIST), 30)
    time.sleep(0.5)
    fds0, rss0 = serve.descriptors(), serve.mib("VmRSS")
    statuses = {}
    for b in range(bursts):
        raws = [post_bytes(fast, TOOLS_LIST, f"burst-{b}-{i}") for i in range(burst)]
        conns, answers = await hold(serve.port, raws)
        await asyncio.wait(answers, timeout=60)
        for k, v in tally(conns, answers)[0].items():
            statuses[k] = statuses.get(k, 0) + v
    await asyncio.sleep(idle_seconds)
    fds, rss = serve.descriptors(), serve.mib("VmRSS")
    serve.stop()
    print(f"## idle backend connections (load {load():.1f})")
    print(f"{bursts} bursts of {burst} token checks, then {idle_seconds:.0f} s idle: descriptors {fds0} -> {fds} "
          f"(+{fds - fds0}), RSS +{rss - rss0:.1f} MiB; answers {statuses} (load {load():.1f})")

print(f"machine: {os.cpu_count()} cores, load {load():.1f}; {quorvel}")
if "1" in parts:
    asyncio.run(starvation())
if "2" in parts:
    asyncio.run(unfinished_headers())
if "3" in parts:
    asyncio.run(body_memory())
if "4" in parts:
    asyncio.run(fair_shares())
    asyncio.run(stalled_bodies())
    asyncio.run(parsed_bodies())
    asyncio.run(deadlines_and_shutdown())
if "5" in parts:
    asyncio.run(check_stall())
    asyncio.run(idle_descriptors())
PY
