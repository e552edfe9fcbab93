// The programs the interop tests start: quorvel-sandbox on a free loopback port, and
// `quorvel mcp serve` in front of a backend, each with a bound on how long starting may take.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// A liveness bound for things that take milliseconds; reaching it means the behaviour is missing.
const patienceMs = 20000;

export function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${patienceMs} ms`)), patienceMs);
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

// Starts quorvel-sandbox on a free loopback port and reads its banner: { baseURL, tokens (by
// label), stop() }.
export async function startSandbox(binary, args = []) {
  const child = spawn(binary, ['--listen', '127.0.0.1:0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const sandbox = {
    baseURL: '',
    tokens: {},
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
  const lines = readline.createInterface({ input: child.stdout });
  const ready = (async () => {
    for await (const line of lines) {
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

// The JSON-lines log of a process, each record checked to begin with time, severity, message.
export function parseLog(stderr) {
  return stderr
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const record = JSON.parse(line);
      assert.deepEqual(Object.keys(record).slice(0, 3), ['time', 'severity', 'message'], line);
      return record;
    });
}

// `quorvel mcp serve` on a free loopback port in front of `backendURL`, with an empty home and
// no token of its own; its URL is read from the "mcp serving" line, written once bound.
// stop() sends SIGTERM and answers the exit status and what it wrote.
export async function startServe(binary, backendURL, args = []) {
  const home = tempHome();
  const child = spawn(binary, ['mcp', 'serve', '--listen', '127.0.0.1:0', '--backend-url', backendURL, ...args], {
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
