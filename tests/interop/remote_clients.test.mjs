// `quorvel mcp serve` as people connect to it from elsewhere: through the stdio-to-remote bridge
// that desktop assistants run (mcp-remote), without a token and with one; with the official
// client's list-changed handlers, in both protocol eras; and from a browser page, whose Origin
// must be the endpoint's own or an allowed one.
//
// The bridge runs as bridge.mjs sets it up, with a browser launcher that only notes what it was
// asked to open. QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { bridgeArgs, bridgeEnvironment, bridgeMissing, bridgePatienceMs, bridgeTransport } from './bridge.mjs';
import { quorvelPrograms, removeHome, sandboxUsers as users, startGate, within } from './processes.mjs';

const programs = quorvelPrograms();
const skip = programs.skip || bridgeMissing;

const metadataPath = '/.well-known/oauth-protected-resource/mcp';
const allowedOrigin = 'https://chat.assistant.example';

let sandbox;
let gate;
let serve;

before(async () => {
  if (skip) return;
  sandbox = await programs.startSandbox();
  gate = await startGate(sandbox.baseURL);
  serve = await programs.startServe(gate.url, ['--allowed-origins', '*.assistant.example']);
});

after(async () => {
  const stopped = await serve?.stop();
  if (stopped) assert.deepEqual(stopped.status, { code: 0, signal: null }, stopped.stderr);
  await gate?.stop();
  await sandbox?.stop();
});

// This sandbox is started without --mcp-url, so its metadata describes an endpoint at its own
// address, not this one: the bridge must follow the challenge there and then refuse to sign in
// for an endpoint the metadata does not describe (oauth.test.mjs signs in where it does).
test('the bridge without a token follows the challenge to the instance, not a 405', { skip }, async () => {
  const { home, env, opened } = bridgeEnvironment();
  const child = spawn(process.execPath, bridgeArgs(serve.url), { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    const status = await within(exited, 'the bridge giving up without a token', bridgePatienceMs);
    assert.notEqual(status.code, 0, stderr);
    const fatal = stderr.split('\n').filter((line) => line.includes('Fatal error:'));
    assert.ok(fatal.length > 0, stderr);
    for (const line of fatal) {
      assert.doesNotMatch(line, /\b405\b|Method Not Allowed|SSE error/i);
      assert.match(line, new RegExp(`Protected resource ${sandbox.baseURL}/mcp does not match expected ${serve.url}`));
    }
    assert.ok(gate.requests.includes(`GET ${metadataPath}`), `backend requests: ${gate.requests}`);
  } finally {
    child.kill('SIGKILL');
    await exited;
    removeHome(home);
  }
  assert.equal(opened(), '', 'no sign-in page opens for an endpoint the metadata does not describe');
});

test('the bridge with a token lists the tools', { skip }, async () => {
  const { home, env } = bridgeEnvironment();
  const { transport } = bridgeTransport(serve.url, env, {
    extra: ['--header', `Authorization: Bearer ${sandbox.tokens.read_only}`],
  });
  const client = new Client({ name: 'interop-bridge', version: '1.0.0' }, { logger: {} });
  try {
    await within(client.connect(transport), 'connecting through the bridge', bridgePatienceMs);
    const { tools } = await within(client.listTools(), 'tools/list through the bridge');
    assert.ok(tools.some((tool) => tool.name === 'quorvel_whoami'));
    const me = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
    assert.deepEqual(me.structuredContent, users.read_only);
  } finally {
    await client.close();
    removeHome(home);
  }
});

async function connect(url, { token = sandbox.tokens.read_write, negotiation = { mode: 'legacy' }, headers = {}, options = {}, onerror } = {}) {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}`, ...headers } },
  });
  const client = new Client({ name: 'interop-remote', version: '1.0.0' }, { versionNegotiation: negotiation, logger: {}, ...options });
  // Set before connecting: a client opens the streams its handlers need while it connects.
  if (onerror) client.onerror = onerror;
  await client.connect(transport);
  return client;
}

for (const [era, negotiation] of [
  ['legacy', { mode: 'legacy' }],
  ['stateless', { mode: { pin: '2026-07-28' } }],
]) {
  test(`list-changed handlers in the ${era} era: nothing promised, nothing reported`, { skip }, async () => {
    const reports = [];
    const note = (what) => (...args) => reports.push([what, ...args]);
    const handlers = {};
    for (const kind of ['tools', 'resources', 'prompts']) handlers[kind] = { onChanged: note(`${kind} changed`) };
    const client = await connect(serve.url, {
      negotiation,
      options: { listChanged: handlers, logger: { warn: note('warning'), debug() {} } },
      onerror: note('error'),
    });
    const capabilities = client.getServerCapabilities();
    const subscription = client.autoOpenedSubscription;
    try {
      await client.listTools();
      await client.listResources();
    } finally {
      await client.close();
    }
    assert.deepEqual(reports, []);
    assert.deepEqual(capabilities?.resources, { listChanged: false });
    assert.deepEqual(capabilities?.tools, { listChanged: false });
    assert.equal(subscription, undefined);
  });
}

test('a browser page of another origin is refused; the own and allowed origins are served', { skip }, async () => {
  const evil = 'https://evil.example';
  await assert.rejects(connect(serve.url, { headers: { Origin: evil } }), (err) => {
    assert.equal(err.data?.status, 403);
    assert.equal(err.data?.text, `Forbidden: origin "${evil}" is not allowed\n`);
    return true;
  });
  for (const origin of [allowedOrigin, new URL(serve.url).origin]) {
    const client = await connect(serve.url, { headers: { Origin: origin } });
    try {
      const { tools } = await client.listTools();
      assert.ok(tools.length > 0, origin);
    } finally {
      await client.close();
    }
  }
});
