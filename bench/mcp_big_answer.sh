#!/usr/bin/env bash
# Peak memory of `quorvel mcp serve` when a backend answers one tool call with a huge body.
#
# A stand-in instance (Python, loopback) answers the access check at once and GET
# /api/users/me/ with a body of SIZE_MIB MiB (default 100) of blanks before a small JSON object,
# either with a Content-Length or chunked (the chunked one is 4 × SIZE_MIB). For each case a
# fresh `quorvel mcp serve --backend-url <instance>` gets one POST of `tools/call
# quorvel_whoami` and is stopped with SIGTERM; the figure is its maximum resident set size (as
# wait4 reports it for the ended process, the figure /usr/bin/time -v prints). The
# floor is the same run with a small answer; each case is given as a ratio to it, beside the
# load average. It also prints what the call answered and how many bytes the instance could
# write before the endpoint hung up.
#
# Usage: bench/mcp_big_answer.sh [build dir] [other quorvel binary]   (default build/default).
# With a second binary (for instance one built from an earlier commit) both are measured, one
# after the other, in the same run.
set -euo pipefail
build="${1:-build/default}"
exec python3 - "$build/cli/cmd/quorvel/quorvel" "${2:-}" <<'PY'
import http.server, json, os, re, signal, socket, socketserver, subprocess, sys, tempfile, threading, time

binaries = [b for b in sys.argv[1:3] if b]
size = int(os.environ.get("SIZE_MIB", "100")) << 20
me = b'{"id":1,"email":"a@example.com","active":true}'
access = b'{"mode":"read_write","user":{"id":1,"email":"a@example.com","is_active":true}}'
block = b" " * (1 << 20)
written = {"bytes": 0}

class Instance(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    mode = "small"

    def log_message(self, *args):
        pass

    def send_body(self):
        sent = 0
        try:
            if Instance.mode == "small":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(me)))
                self.end_headers()
                self.wfile.write(me)
                sent = len(me)
            elif Instance.mode == "content-length":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(size + len(me)))
                self.end_headers()
                while sent < size:
                    self.wfile.write(block)
                    sent += len(block)
                self.wfile.write(me)
                sent += len(me)
            else:
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"%x\r\n" % len(block) + block + b"\r\n"
                while sent < 4 * size:
                    self.wfile.write(chunk)
                    sent += len(block)
                self.wfile.write(b"%x\r\n" % len(me) + me + b"\r\n0\r\n\r\n")
                sent += len(me)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        written["bytes"] = sent

    def do_GET(self):
        if self.path.startswith("/api/mcp/access/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(access)))
            self.end_headers()
            self.wfile.write(access)
        else:
            self.send_body()

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

instance = Server(("127.0.0.1", 0), Instance)
threading.Thread(target=instance.serve_forever, daemon=True).start()
base_url = "http://127.0.0.1:%d" % instance.server_address[1]

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def post(port, body):
    request = ("POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
               "Accept: application/json, text/event-stream\r\nAuthorization: Bearer bench\r\n"
               "Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)).encode()
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
                s.sendall(request)
                answer = b""
                while chunk := s.recv(1 << 16):
                    answer += chunk
                return answer.split(b"\r\n\r\n", 1)[1]
        except ConnectionRefusedError:
            time.sleep(0.1)
    raise SystemExit("the endpoint did not start")

def run(binary, mode):
    Instance.mode = mode
    written["bytes"] = 0
    port = free_port()
    proc = subprocess.Popen([binary, "mcp", "serve", "--listen", "127.0.0.1:%d" % port,
                             "--backend-url", base_url],
                            env={"PATH": os.environ["PATH"], "HOME": tempfile.mkdtemp()},
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        call = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": "quorvel_whoami"}})
        answer = json.loads(post(port, call))
    finally:
        proc.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    text = answer["result"]["content"][0]["text"]
    return usage.ru_maxrss / 1024, text if len(text) < 120 else text[:117] + "...", written["bytes"]

print("load average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
print("answer: %d MiB with a Content-Length, %d MiB chunked" % (size >> 20, 4 * size >> 20))
for binary in binaries:
    floor = run(binary, "small")[0]
    print("\n%s\n  floor (small answer): peak RSS %.1f MiB" % (binary, floor))
    for mode in ("content-length", "chunked"):
        rss, text, sent = run(binary, mode)
        print("  %-15s peak RSS %7.1f MiB = %5.1f x floor; instance wrote %d MiB; answer %s"
              % (mode, rss, rss / floor, sent >> 20, text))
print("\nload average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
PY
