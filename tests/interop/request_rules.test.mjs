// The request rules of each protocol revision, sent by hand as a client of that revision sends
// them, to `quorvel mcp serve` over HTTP and to `quorvel mcp` over standard input/output: the
// required _meta fields and the removed ping of 2026-07-28, an unknown version header, and the
// JSON-RPC batches of 2025-03-26 with their bounds. No published client sends these, so the
// messages are written here.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { quorvelPrograms, removeHome, sandboxUsers as users, tempHome, within } from './processes.mjs';

const { quorvel, skip, startSandbox, startServe } = quorvelPrograms();

const modernMeta = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

function request(id, method, params) {
  return params === undefined ? { jsonrpc: '2.0', id, method } : { jsonrpc: '2.0', id, method, params };
}

const whoami = (id) => request(id, 'tools/call', { name: 'quorvel_whoami', arguments: {} });

let sandbox;
let serve;

before(async () => {
  if (skip) return;
  sandbox = await startSandbox();
  serve = await startServe(sandbox.baseURL);
});

after(async () => {
  if (serve) {
    const { status, stderr } = await serve.stop();
    assert.deepEqual(status, { code: 0, signal: null }, stderr);
  }
  await sandbox?.stop();
});

// One POST to the endpoint with the read-write token (unless `token` is null): status, body text
// and the body parsed when it is JSON.
async function post(body, headers = {}, token = sandbox.tokens.read_write) {
  const auth = token === null ? {} : { Authorization: `Bearer ${token}` };
  const res = await fetch(serve.url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...auth, ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, text, json };
}

const modernHeaders = (method, name) => ({
  'MCP-Protocol-Version': '2026-07-28',
  'Mcp-Method': method,
  ...(name ? { 'Mcp-Name': name } : {}),
});

test('2026-07-28 over HTTP: malformed requests are 400, ping is gone', { skip }, async () => {
  for (const params of [{}, { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } }]) {
    const r = await post(request(101, 'server/discover', params), modernHeaders('server/discover'));
    assert.equal(r.status, 400, r.text);
    assert.equal(r.json.id, 101);
    assert.equal(r.json.error.code, -32602);
  }
  const ping = await post(request(5, 'ping', { _meta: modernMeta }), modernHeaders('ping'));
  assert.equal(ping.status, 404, ping.text);
  assert.equal(ping.json.error.code, -32601);
  const legacyPing = await post(request(6, 'ping'), { 'MCP-Protocol-Version': '2025-11-25' });
  assert.deepEqual([legacyPing.status, legacyPing.json], [200, { jsonrpc: '2.0', id: 6, result: {} }]);
});

test('an unknown version header on an earlier-revision request is unsupported', { skip }, async () => {
  for (const version of ['2099-01-01', 'bogus']) {
    const r = await post(request(3, 'tools/list'), { 'MCP-Protocol-Version': version });
    assert.equal(r.status, 400, r.text);
    assert.equal(r.json.error.code, -32022);
    assert.equal(r.json.error.data.requested, version);
    assert.ok(r.json.error.data.supported.includes('2025-03-26'));
  }
});

test('2025-03-26 batches over HTTP', { skip }, async (t) => {
  const batch = [request(1, 'ping'), whoami(2), { jsonrpc: '2.0', method: 'notifications/initialized' }];

  await t.test('answered member by member, behind the token check', async () => {
    for (const headers of [{}, { 'MCP-Protocol-Version': '2025-03-26' }]) {
      const r = await post(batch, headers);
      assert.equal(r.status, 200, r.text);
      assert.equal(r.json.length, 2);
      assert.deepEqual(r.json[0], { jsonrpc: '2.0', id: 1, result: {} });
      assert.equal(r.json[1].id, 2);
      assert.deepEqual(r.json[1].result.structuredContent, users.read_write);
    }
    const anonymous = await post(batch, {}, null);
    assert.equal(anonymous.status, 401);
  });

  await t.test('refused by later revisions', async () => {
    for (const version of ['2025-06-18', '2025-11-25', '2026-07-28']) {
      const r = await post(batch, { 'MCP-Protocol-Version': version });
      assert.equal(r.status, 400, version);
      assert.equal(r.json.error.code, -32600);
    }
  });

  await t.test('bounded as a whole: members and body', async () => {
    const pings = (n) => Array.from({ length: n }, (_, i) => request(i, 'ping'));
    const over = await post(pings(101));
    assert.equal(over.status, 400);
    assert.equal(over.json.error.message, 'Invalid Request: a batch holds at most 100 messages');
    // Each member is small; the batch is over the endpoint's 4 MiB body budget.
    const call = request(1, 'tools/call', { name: 'quorvel_whoami', arguments: { pad: 'x'.repeat(45000) } });
    const big = await post(Array.from({ length: 95 }, () => call));
    assert.equal(big.status, 413, big.text.slice(0, 200));
  });
});

// `quorvel mcp` against the sandbox, fed lines by hand: answers come back one line each.
async function startStdio() {
  const home = tempHome();
  const child = spawn(quorvel, ['mcp'], {
    env: { HOME: home, QUORVEL_BASE_URL: sandbox.baseURL, QUORVEL_TOKEN: sandbox.tokens.read_write },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return {
    send(message) {
      child.stdin.write(`${typeof message === 'string' ? message : JSON.stringify(message)}\n`);
    },
    async next() {
      const { value, done } = await within(lines.next(), 'an answer from quorvel mcp');
      assert.ok(!done, 'quorvel mcp ended its output');
      return JSON.parse(value);
    },
    async close() {
      child.stdin.end();
      const code = await within(exited, 'quorvel mcp exit');
      removeHome(home);
      return code;
    },
  };
}

test('the revision rules over standard input/output', { skip }, async () => {
  const s = await startStdio();
  try {
    // Before a session agreed 2025-03-26, a batch is an invalid request.
    s.send([request(1, 'ping')]);
    assert.equal((await s.next()).error.code, -32600);

    s.send(request('init', 'initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'c', version: '1' } }));
    assert.equal((await s.next()).result.protocolVersion, '2025-03-26');
    s.send({ jsonrpc: '2.0', method: 'notifications/initialized' });

    s.send([request(1, 'ping'), whoami(2), request(3, 'tools/list')]);
    const answers = await s.next();
    assert.ok(Array.isArray(answers));
    const byId = Object.fromEntries(answers.map((a) => [a.id, a]));
    assert.deepEqual(Object.keys(byId).sort(), ['1', '2', '3']);
    assert.deepEqual(byId[2].result.structuredContent, users.read_write);
    assert.ok(byId[3].result.tools.some((tool) => tool.name === 'quorvel_whoami'));

    // The stateless revision on the same process: no ping, and its required fields.
    s.send(request(4, 'ping', { _meta: modernMeta }));
    assert.equal((await s.next()).error.code, -32601);
    s.send(request(5, 'tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2026-07-28' } }));
    assert.equal((await s.next()).error.code, -32602);
  } finally {
    assert.equal(await s.close(), 0);
  }
});
