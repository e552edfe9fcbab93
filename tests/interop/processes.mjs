// The programs the interop tests start: quorvel-sandbox on a free loopback port, a gate in front
// of it that can hold a request back, and `quorvel mcp serve` in front of a backend, each with a
// bound on how long starting may take.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// A liveness bound for things that take milliseconds; reaching it means the behaviour is missing.
const patienceMs = 20000;

export function within(promise, what, patience = patienceMs) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${patience} ms`)), patience);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A port that was free on 127.0.0.1 a moment ago, for a program that must come back on it.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A throw-away home directory, so that no configuration file of the machine's user is read.
export function tempHome() {
  return mkdtempSync(path.join(os.tmpdir(), 'quorvel-interop-'));
}

export function removeHome(home) {
  if (home) rmSync(home, { recursive: true, force: true });
}

// The sandbox's demo users behind its read-write and read-only tokens.
export const sandboxUsers = {
  read_write: { id: 1, email: 'alex.morgan@harbourfinch.example', is_active: true },
  read_only: { id: 2, email: 'priya.shah@harbourfinch.example', is_active: true },
};

// What the server's instructions end with on a read-only connection.
export const readOnlyNotice =
  ' This connection is read-only: Quorvel has been configured so that no tool here can create ' +
  'or change data. Say so if asked to make a change.';

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

// An HTTP gate on a free loopback port in front of `target`, forwarding every request (with the
// headers of `add` set on it) and noting each as "METHOD /path" in `requests`. hold(path) keeps the next request for that path unanswered and reports when it arrived and
// when its caller gave up on it: how a test keeps a call in flight and sees its cancellation
// reach the backend.
export async function startGate(target, add = {}) {
  const upstream = new URL(target);
  let held = null;
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${new URL(req.url, 'http://gate').pathname}`);
    if (held && new URL(req.url, 'http://gate').pathname === held.path) {
      const h = held;
      held = null;
      res.on('close', () => {
        if (!res.writableEnded) h.abandoned.resolve();
      });
      h.arrived.resolve();
      return;
    }
    const out = http.request(
      { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: { ...req.headers, ...add } },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    out.on('error', (err) => {
      res.writeHead(502);
      res.end(String(err));
    });
    req.pipe(out);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    hold(p) {
      held = { path: p, arrived: deferred(), abandoned: deferred() };
      return { arrived: held.arrived.promise, abandoned: held.abandoned.promise };
    },
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Starts quorvel-sandbox on a free loopback port and reads its banner: { baseURL, tokens (by
// label), output() (all it wrote on both streams so far), stop() }. What it writes on standard
// error is passed on to ours.
export async function startSandbox(binary, args = []) {
  const child = spawn(binary, ['--listen', '127.0.0.1:0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let written = '';
  child.stderr.on('data', (chunk) => {
    written += chunk;
    process.stderr.write(chunk);
  });
  const sandbox = {
    baseURL: '',
    tokens: {},
    output: () => written,
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
  const lines = readline.createInterface({ input: child.stdout });
  const ready = (async () => {
    for await (const line of lines) {
      written += `${line}\n`;
      const [key, a, b] = line.split(' ');
      if (key === 'base_url') sandbox.baseURL = a;
      if (key === 'token') sandbox.tokens[a] = b;
      if (key === 'ready') return;
    }
    throw new Error('quorvel-sandbox ended before it was ready');
  })();
  await within(ready, 'quorvel-sandbox start');
  return sandbox;
}

// The JSON-lines log of a process. Every line must be a JSON record that begins with time (RFC
// 3339), severity and message, the cloud-logging names, and has no level or msg member.
export function parseLog(stderr) {
  return stderr
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      let record;
      assert.doesNotThrow(() => {
        record = JSON.parse(line);
      }, `log line is not JSON: ${line}`);
      assert.deepEqual(Object.keys(record).slice(0, 3), ['time', 'severity', 'message'], line);
      assert.match(record.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$/);
      assert.ok(!('level' in record) && !('msg' in record), line);
      return record;
    });
}

// `quorvel mcp serve` on a free loopback port (or `listen`) in front of `backendURL`, with an
// empty home and no token of its own; its URL is read from the "mcp serving" line, written once
// bound. stop() sends SIGTERM and answers the exit status and what it wrote.
export async function startServe(binary, backendURL, args = [], listen = '127.0.0.1:0') {
  const home = tempHome();
  const child = spawn(binary, ['mcp', 'serve', '--listen', listen, '--backend-url', backendURL, ...args], {
    env: { HOME: home },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  let bound;
  const serving = new Promise((resolve, reject) => {
    bound = resolve;
    child.once('exit', (code) => reject(new Error(`quorvel mcp serve exited (${code}): ${stderr}`)));
  });
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    const found = /"message":"mcp serving","listen":"([^"]+)"/.exec(stderr);
    if (found) bound(found[1]);
  });
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const address = await within(serving, 'quorvel mcp serve listening');
  return {
    url: `http://${address}/mcp`,
    log: () => parseLog(stderr),
    async stop() {
      child.kill('SIGTERM');
      const status = await within(exited, 'quorvel mcp serve exit');
      removeHome(home);
      return { status, stdout, stderr };
    },
  };
}

// The programs CTest names for the quorvel suites: QUORVEL and QUORVEL_SANDBOX (the built
// binaries) and QUORVEL_EXPECTED_VERSION (the program's version). `skip` is the reason to skip
// when one is not set, else false; startSandbox and startServe are bound to the binaries.
export function quorvelPrograms() {
  const quorvel = process.env.QUORVEL;
  const sandboxBinary = process.env.QUORVEL_SANDBOX;
  const version = process.env.QUORVEL_EXPECTED_VERSION;
  return {
    quorvel,
    version,
    skip: !(quorvel && sandboxBinary && version) && 'QUORVEL, QUORVEL_SANDBOX or QUORVEL_EXPECTED_VERSION is not set',
    startSandbox: (args) => startSandbox(sandboxBinary, args),
    startServe: (backendURL, args, listen) => startServe(quorvel, backendURL, args, listen),
  };
}
