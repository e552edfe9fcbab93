# What the Python benchmark scripts share: the sandbox instance, ports, wrk, the POSTs they send
# and the recording proxy that learns which backend requests a POST makes.
import atexit, http.server, os, re, socket, subprocess, threading, time, urllib.error, urllib.request

clock_ticks = os.sysconf("SC_CLK_TCK")


def start_sandbox(sandbox_bin, *extra):
    """Starts quorvel-sandbox on a free loopback port; returns it, its base URL and the
    read-write token. It is killed when the script ends."""
    sandbox = subprocess.Popen([sandbox_bin, "--listen", "127.0.0.1:0", *extra], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    atexit.register(sandbox.kill)
    banner = {}
    for line in sandbox.stdout:
        key, *rest = line.split()
        if key == "ready":
            break
        banner.setdefault(key, []).append(rest)
    token = next(t for label, t in banner["token"] if label == "read_write")
    return sandbox, banner["base_url"][0][0], token


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"nothing listens on {port}")


def cpu_seconds(pid):
    """User and system time of a process so far, all its threads."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / clock_ticks


def post(url, body, token):
    req = urllib.request.Request(url, data=body.encode(), method="POST", headers={
        "Content-Type": "application/json", "Accept": "application/json, text/event-stream",
        "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req) as r:
        return r.status, r.read()


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def to_ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s)", text)
    return float(m.group(1)) * UNITS[m.group(2)]


def wrk(url, script, conns, env, seconds):
    """Runs wrk with a Lua script; returns requests per second, the request count, p50 and p99 in
    milliseconds. A failed request ends the benchmark."""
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
    if re.search(r"Non-2xx or 3xx responses: (\d+)", out) or re.search(r"Socket errors: (.*)", out):
        print(out)
        raise SystemExit(f"wrk saw failed requests at {url}")
    return rate, total, p50, p99


def backend_paths(base_url, token, serve, bodies):
    """The backend GETs behind each POST of `bodies` ({kind: body}), in order: `serve(url)` starts
    an MCP endpoint in front of `url` and returns it (with .url and .stop()); a recording proxy in
    front of the sandbox sees what it asks."""
    seen = []

    class Recorder(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            seen.append(self.path)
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
    probe = serve(f"http://127.0.0.1:{recorder.server_address[1]}")
    paths = {}
    for kind, body in bodies.items():
        seen.clear()
        status, answer = post(probe.url, body, token)
        assert status == 200 and b'"isError":true' not in answer, answer[:300]
        paths[kind] = list(seen)
    probe.stop()
    recorder.shutdown()
    return paths
