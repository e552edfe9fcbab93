#!/usr/bin/env python3
"""A pass-through backend that can hold one request in flight.

Usage: hold_backend.py UPSTREAM ARM RELEASE

Forwards every request to UPSTREAM (a base URL) and answers with what came back, except that
once the file ARM exists, the next request removes it, prints `held` and waits until a line is
written to the named pipe RELEASE: a tool call stays in flight for as long as the caller needs.
Listens on 127.0.0.1 on a free port and prints `listening PORT` when it serves. Bodies of more
than 1 MiB are refused, and each upstream request has a 10-second limit.
"""
import http.server
import os
import sys
import urllib.error
import urllib.request

upstream, arm, release = sys.argv[1:4]
HOP = {"host", "connection", "keep-alive", "content-length", "transfer-encoding"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def forward(self):
        size = int(self.headers.get("Content-Length") or 0)
        if size > 1 << 20:
            self.send_error(413)
            return
        body = self.rfile.read(size) if size else None
        try:
            os.remove(arm)
            print("held", flush=True)
            with open(release) as pipe:
                pipe.readline()
        except FileNotFoundError:
            pass
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        request = urllib.request.Request(upstream + self.path, body, headers, method=self.command)
        try:
            answer = urllib.request.urlopen(request, timeout=10)
        except urllib.error.HTTPError as e:
            answer = e
        data = answer.read()
        self.send_response(answer.status)
        for k, v in answer.headers.items():
            if k.lower() not in HOP:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the caller gave up; nothing to answer

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = forward

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
