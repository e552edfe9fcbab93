// Scale-out: nginx in front of three `quorvel mcp serve` instances on loopback, against one
// quorvel-sandbox, driven by the real MCP client from npm in both protocol eras.
//
// nginx picks the instance by the caller's Authorization header (consistent hashing), so that
// each caller's fair share is counted by one instance, not once per instance; when an instance
// cannot be reached (it drains, it restarts) its callers go to the others.
//
// 1. Paging across instances: a cursor handed out by one instance is used on another (each page
//    asked of the next instance directly), in each era, and the pages join up to the whole list
//    without a gap or a repeat.
// 2. One caller's share across the fleet: 64 tool calls at once with one token, each held by the
//    backend until released, go to one instance, which holds 16 of them (its share per caller)
//    and answers the other 48 with 503 at once; meanwhile another caller is served.
// 3. A rolling restart under steady load: each instance in turn gets SIGTERM, drains, exits 0
//    and is started again on the same ports, while clients keep calling tools through nginx.
//    Every call must succeed. The figures (calls, failures, latency percentiles, and the same
//    for the calls made while the restart ran) are printed at the end.
//
// The instances' backend is a small pass-through in front of the sandbox that can hold the
// whoami calls of one token (part 2).
//
// Run by scripts/test-scaleout (`make test-scaleout`), which installs nginx and builds the
// binaries. Environment: QUORVEL, QUORVEL_SANDBOX (the binaries), NGINX_BINARY (the nginx
// binary: not NGINX, which nginx itself reads as a list of inherited sockets), SCALEOUT_WORKERS
// (clients calling at once, default 8). Everything listens on 127.0.0.1 and
// the run is bounded: it gives up after 180 seconds whatever happens.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { freePort, startSandbox, within } from './processes.mjs';

const quorvel = process.env.QUORVEL;
const sandboxBinary = process.env.QUORVEL_SANDBOX;
const nginxBinary = process.env.NGINX_BINARY || '/usr/sbin/nginx';
const workers = Number(process.env.SCALEOUT_WORKERS || 8);
if (!quorvel || !sandboxBinary) {
  console.error('scaleout: QUORVEL and QUORVEL_SANDBOX must name the built binaries');
  process.exit(2);
}

const eras = [
  { name: 'legacy', negotiation: { mode: 'legacy' } },
  { name: 'stateless', negotiation: { mode: { pin: '2026-07-28' } } },
];

const pauseBetweenRestartsMs = 1000;
const steadyBeforeAndAfterMs = 2000;
const thinkMs = 20;  // each client's pause between calls: steady load, not a flood

const children = new Set();
const work = mkdtempSync(path.join(os.tmpdir(), 'quorvel-scaleout-'));

const overall = setTimeout(() => {
  console.error('scaleout: still running after 180 s; giving up');
  cleanUp();
  process.exit(1);
}, 180000);

let sandbox = null;
let holding = null;

function cleanUp() {
  for (const child of children) child.kill('SIGKILL');
  holding?.stop();
  sandbox?.stop();
  rmSync(work, { recursive: true, force: true });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function track(child, name) {
  children.add(child);
  const exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      children.delete(child);
      resolve({ code, signal });
    }),
  );
  child.once('error', (err) => console.error(`scaleout: ${name}: ${err.message}`));
  return exited;
}

async function httpStatus(url) {
  try {
    return (await fetch(url)).status;
  } catch {
    return 0;
  }
}

async function until(check, what) {
  await within(
    (async () => {
      while (!(await check())) await sleep(20);
    })(),
    what,
  );
}

// One `quorvel mcp serve` on fixed loopback ports. start() returns once /readyz answers 200;
// stop() sends SIGTERM and answers the exit status and what the process logged.
function instance(index, port, adminPort, backendURL) {
  const home = path.join(work, `home-${index}`);
  mkdirSync(home, { recursive: true });
  let child = null;
  let exited = null;
  let stderr = '';
  return {
    port,
    adminPort,
    async start() {
      stderr = '';
      child = spawn(
        quorvel,
        ['mcp', 'serve', '--listen', `127.0.0.1:${port}`, '--backend-url', backendURL,
          '--admin-listen', `127.0.0.1:${adminPort}`],
        { env: { HOME: home, PATH: process.env.PATH }, stdio: ['ignore', 'ignore', 'pipe'] },
      );
      child.stderr.on('data', (chunk) => {
        stderr += chunk;
      });
      exited = track(child, `instance ${index}`);
      await until(async () => (await httpStatus(`http://127.0.0.1:${adminPort}/readyz`)) === 200,
        `instance ${index} ready`);
    },
    async stop() {
      child.kill('SIGTERM');
      const status = await within(exited, `instance ${index} exit`);
      return { status, stderr };
    },
    metrics: async () => (await fetch(`http://127.0.0.1:${adminPort}/metrics`)).text(),
  };
}

// nginx as an operator would put it in front: the instance chosen by a consistent hash of the
// Authorization header (one caller, one instance), connections to them kept alive, a request
// whose connection could not be made tried on the next instance, and an instance that failed so
// left out for a second. A 503 is passed on, never tried elsewhere: it is the caller's share.
async function startNginx(port, instances) {
  const dir = path.join(work, 'nginx');
  mkdirSync(dir, { recursive: true });
  const servers = instances
    .map((i) => `    server 127.0.0.1:${i.port} max_fails=1 fail_timeout=1s;`)
    .join('\n');
  const conf = `
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  upstream quorvel {
    hash $http_authorization consistent;
${servers}
    keepalive 32;
  }
  server {
    listen 127.0.0.1:${port};
    client_body_buffer_size 1m;
    location /mcp {
      proxy_pass http://quorvel;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_buffering off;
      proxy_next_upstream error timeout;
      add_header X-Upstream $upstream_addr always;
    }
  }
}
`;
  writeFileSync(path.join(dir, 'nginx.conf'), conf);
  const child = spawn(
    nginxBinary,
    ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'],
    { stdio: ['ignore', 'inherit', 'inherit'] },
  );
  const exited = track(child, 'nginx');
  await until(async () => (await httpStatus(`http://127.0.0.1:${port}/mcp`)) !== 0, 'nginx');
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    errors: () => readFileSync(path.join(dir, 'error.log'), 'utf8'),
    async stop() {
      child.kill('SIGQUIT');
      return within(exited, 'nginx exit');
    },
  };
}

// A client through nginx that remembers which instance answered each of its requests.
async function connect(url, token, negotiation) {
  const upstreams = [];
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch: async (input, init) => {
      const response = await fetch(input, init);
      upstreams.push(response.headers.get('x-upstream') ?? '');
      return response;
    },
  });
  const client = new Client({ name: 'scaleout', version: '1.0.0' }, { versionNegotiation: negotiation, logger: {} });
  await client.connect(transport);
  return { client, lastUpstream: () => upstreams.at(-1) };
}

// The structured output of a successful call; an error for a failed one.
async function callOk(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name}: ${result.content?.[0]?.text}`);
  return result.structuredContent;
}

// Pages through the projects with a small page size, each page asked of the next instance
// directly, and checks that the pages join up: a cursor means the same to every instance.
async function pageAcrossInstances(urls, token, era) {
  const clients = [];
  for (const url of urls) clients.push((await connect(url, token, era.negotiation)).client);
  try {
    const seen = new Set();
    let crossed = 0;
    let cursor = '';
    for (let pages = 0; pages < 100; pages++) {
      const args = { rows: 7, ordering: 'id', ...(cursor ? { cursor } : {}) };
      const page = await callOk(clients[pages % clients.length], 'quorvel_projects_list', args);
      if (cursor) crossed++;
      for (const row of page.results) {
        assert.ok(!seen.has(row.id), `project ${row.id} came twice`);
        seen.add(row.id);
      }
      if (page.next_cursor === undefined) break;
      cursor = page.next_cursor;
    }
    const all = await callOk(clients[0], 'quorvel_projects_list', { rows: 200, ordering: 'id' });
    assert.equal(seen.size, all.results.length, 'the pages hold every project once');
    assert.ok(seen.size > 100, `only ${seen.size} projects`);
    assert.ok(crossed > 0, 'no cursor was used on another instance than its maker');
    console.log(`scaleout: ${era.name} era: ${seen.size} projects in pages of 7; ` +
      `${crossed} cursors used on another instance than the one that made them`);
  } finally {
    for (const client of clients) await client.close();
  }
}

// A pass-through to the sandbox that can hold the whoami calls (GET /api/users/me/) of one
// token until released, so that tool calls stay in flight for as long as a part needs.
async function startHoldingBackend(upstream) {
  const hop = ['host', 'connection', 'keep-alive', 'content-length', 'transfer-encoding', 'upgrade'];
  const held = [];
  let holding = '';
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    if (holding && req.url.startsWith('/api/users/me/') &&
        req.headers.authorization === `Bearer ${holding}`) {
      await new Promise((resolve) => held.push(resolve));
    }
    try {
      const headers = Object.fromEntries(Object.entries(req.headers).filter(([k]) => !hop.includes(k)));
      const answer = await fetch(upstream + req.url, {
        method: req.method, headers, body: chunks.length ? Buffer.concat(chunks) : undefined,
      });
      const body = Buffer.from(await answer.arrayBuffer());
      const out = {};
      answer.headers.forEach((v, k) => {
        if (!hop.includes(k) && k !== 'content-encoding') out[k] = v;
      });
      res.writeHead(answer.status, out);
      res.end(body);
    } catch {
      res.writeHead(502);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hold(token) {
      holding = token;
    },
    held: () => held.length,
    release() {
      holding = '';
      for (const resolve of held.splice(0)) resolve();
    },
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// One token's 64 tool calls at once, through nginx, each held by the backend: all go to one
// instance, which holds its share of them (16 per caller by default) and answers the rest 503
// at once, and another caller is served meanwhile.
async function oneCallersShare(url, holding, token, otherToken) {
  const share = 16;
  const burst = 64;
  holding.hold(token);
  const body = JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'quorvel_whoami', arguments: {} },
  });
  const answered = [];
  const calls = Array.from({ length: burst }, () =>
    fetch(url, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${token}`,
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
      },
      body,
    }).then(async (response) => {
      await response.arrayBuffer();
      const a = { status: response.status, upstream: response.headers.get('x-upstream') ?? '' };
      answered.push(a);
      return a;
    }));
  try {
    await until(() => holding.held() >= share && answered.length >= burst - share,
      `${share} calls held and ${burst - share} answered`);
    assert.equal(holding.held(), share, 'calls held by the backend');
    assert.deepEqual([...new Set(answered.map((a) => a.status))], [503], 'the calls beyond the share');
    const { client } = await connect(url, otherToken, eras[1].negotiation);
    try {
      await callOk(client, 'quorvel_projects_list', { rows: 5 });
    } finally {
      await client.close();
    }
  } finally {
    holding.release();
  }
  const all = await within(Promise.all(calls), 'the held calls ending');
  const upstreams = new Set(all.map((a) => a.upstream));
  assert.equal(upstreams.size, 1, `one caller's calls went to ${[...upstreams].join(', ')}`);
  const served = all.filter((a) => a.status === 200).length;
  assert.equal(served, share, 'calls served once released');
  console.log(`scaleout: one token's ${burst} calls at once: all to ${[...upstreams][0]}, ` +
    `${served} held and then served, ${burst - served} answered 503 at once; another caller served meanwhile`);
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function figures(calls) {
  const latencies = calls.map((c) => c.ms).sort((a, b) => a - b);
  return {
    calls: calls.length,
    failures: calls.filter((c) => !c.ok).length,
    p50: percentile(latencies, 50),
    p99: percentile(latencies, 99),
    max: latencies.at(-1) ?? NaN,
  };
}

// A client that calls tools in a loop until told to stop, recording each call.
async function loadWorker(n, url, token, calls, stopping) {
  const era = eras[n % eras.length];
  const { client } = await connect(url, token, era.negotiation);
  let cursor = '';
  try {
    for (let i = 0; !stopping.value; i++) {
      const began = performance.now();
      let ok = true;
      let error = '';
      try {
        if (i % 3 === 0) {
          await callOk(client, 'quorvel_whoami', {});
        } else {
          const page = await callOk(client, 'quorvel_projects_list', { rows: 5, ...(cursor ? { cursor } : {}) });
          cursor = page.next_cursor ?? '';
        }
      } catch (err) {
        ok = false;
        error = String(err?.message ?? err);
      }
      calls.push({ at: began, ms: performance.now() - began, ok, error, era: era.name });
      await sleep(thinkMs);
    }
  } finally {
    await client.close();
  }
}

async function main() {
  sandbox = await startSandbox(sandboxBinary, ['--bulk', '120']);
  holding = await startHoldingBackend(sandbox.baseURL);
  const instances = [];
  for (let i = 0; i < 3; i++) {
    instances.push(instance(i, await freePort(), await freePort(), holding.url));
  }
  for (const inst of instances) await inst.start();
  const nginx = await startNginx(await freePort(), instances);
  const token = sandbox.tokens.read_write;
  let failed = false;
  try {
    const direct = instances.map((i) => `http://127.0.0.1:${i.port}/mcp`);
    for (const era of eras) await pageAcrossInstances(direct, token, era);
    await oneCallersShare(nginx.url, holding, sandbox.tokens.read_only, token);

    const calls = [];
    const stopping = { value: false };
    const load = [];
    for (let n = 0; n < workers; n++) load.push(loadWorker(n, nginx.url, token, calls, stopping));
    await sleep(steadyBeforeAndAfterMs);

    const restartBegan = performance.now();
    for (const [i, inst] of instances.entries()) {
      const { status, stderr } = await inst.stop();
      assert.deepEqual(status, { code: 0, signal: null }, `instance ${i} exit: ${stderr}`);
      assert.match(stderr, /"message":"mcp draining"/);
      await inst.start();
      if (i < instances.length - 1) await sleep(pauseBetweenRestartsMs);
    }
    const restartEnded = performance.now();
    await sleep(steadyBeforeAndAfterMs);
    stopping.value = true;
    await within(Promise.all(load), 'the clients ending');

    const during = calls.filter((c) => c.at >= restartBegan && c.at <= restartEnded);
    const all = figures(calls);
    const restart = figures(during);
    const fmt = (f) =>
      `${f.calls} calls, ${f.failures} failed, p50 ${f.p50.toFixed(1)} ms, ` +
      `p99 ${f.p99.toFixed(1)} ms, max ${f.max.toFixed(1)} ms`;
    console.log(`scaleout: ${workers} clients through nginx to 3 instances, ` +
      `load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
    console.log(`scaleout: whole run:             ${fmt(all)}`);
    console.log(`scaleout: during the restart (${((restartEnded - restartBegan) / 1000).toFixed(1)} s): ${fmt(restart)}`);
    for (const c of calls.filter((c) => !c.ok).slice(0, 10)) {
      console.log(`scaleout: failed (${c.era}): ${c.error}`);
    }
    assert.ok(restart.calls > 0, 'no call was made while the instances restarted');
    assert.equal(all.failures, 0, 'failed calls');

    const metrics = await instances[0].metrics();
    assert.match(metrics, /quorvel_mcp_tool_calls_total\{code="ok",tool="quorvel_projects_list"\} [1-9]/);
  } catch (err) {
    failed = true;
    console.error(`scaleout: FAILED: ${err.stack ?? err}`);
    const errors = nginx.errors().trim();
    if (errors) console.error(`scaleout: nginx error log:\n${errors}`);
  } finally {
    await nginx.stop();
    for (const inst of instances) await inst.stop().catch(() => {});
    await holding.stop();
    holding = null;
    await sandbox.stop();
    sandbox = null;
    clearTimeout(overall);
    cleanUp();
  }
  if (failed) process.exit(1);
  console.log('scaleout: passed');
}

main().catch((err) => {
  console.error(`scaleout: ${err.stack ?? err}`);
  cleanUp();
  process.exit(1);
});
