// `quorvel mcp serve` as people connect to it from elsewhere: through the stdio-to-remote bridge
// that desktop assistants run (mcp-remote), without a token and with one; with the official
// client's list-changed handlers, in both protocol eras; and from a browser page, whose Origin
// must be the endpoint's own or an allowed one.
//
// The bridge runs with an empty home of its own, a time limit on every wait it has, and a
// browser launcher that only notes what it was asked to open, so that it can neither hang the
// test nor open a window. QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { quorvelPrograms, removeHome, sandboxUsers as users, startGate, tempHome, within } from './processes.mjs';

const programs = quorvelPrograms();
const bridge = fileURLToPath(new URL('./node_modules/mcp-remote/dist/proxy.js', import.meta.url));
const skip = programs.skip || (!existsSync(bridge) && 'mcp-remote is not installed (run scripts/setup)');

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

// The bridge's environment: an empty home and sign-in store, and every way it has to start a
// browser ($BROWSER for the opener it bundles, the helpers it tries after that on the PATH)
// leading to a script that writes the URL to a file and does nothing else.
function bridgeEnvironment() {
  const home = tempHome();
  const shims = path.join(home, 'bin');
  const opened = path.join(home, 'browser-opened');
  mkdirSync(shims);
  for (const name of ['xdg-open', 'gio', 'x-www-browser', 'sensible-browser', 'www-browser']) {
    writeFileSync(path.join(shims, name), `#!/bin/sh\necho "$*" >> '${opened}'\n`);
    chmodSync(path.join(shims, name), 0o755);
  }
  const env = {
    HOME: home,
    MCP_REMOTE_CONFIG_DIR: path.join(home, 'mcp-auth'),
    BROWSER: path.join(shims, 'xdg-open'),
    PATH: `${shims}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
  };
  return { home, env, opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8') : '') };
}

// Arguments that bound the bridge's waits for a sign-in that cannot come.
const bridgeArgs = (url) => [bridge, url, '--allow-http', '--auth-timeout', '5'];
// The bridge walks every discovery URL and both of its transports before it gives up: more than
// the milliseconds a step of ours takes, on a loaded machine too.
const bridgePatienceMs = 60000;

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
    // It fails where the sign-in does: the sandbox is no authorization server.
    const fatal = stderr.split('\n').filter((line) => line.includes('Fatal error:'));
    assert.ok(fatal.length > 0, stderr);
    for (const line of fatal) {
      assert.doesNotMatch(line, /\b405\b|Method Not Allowed|SSE error/i);
      assert.match(line, /OAuth|Registration|authoriz/i);
    }
    assert.ok(gate.requests.includes(`GET ${metadataPath}`), `backend requests: ${gate.requests}`);
  } finally {
    child.kill('SIGKILL');
    await exited;
    removeHome(home);
  }
  assert.equal(opened(), '', 'no sign-in page can open without the instance metadata');
});

test('the bridge with a token lists the tools', { skip }, async () => {
  const { home, env } = bridgeEnvironment();
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [...bridgeArgs(serve.url), '--header', `Authorization: Bearer ${sandbox.tokens.read_only}`],
    env,
    stderr: 'pipe',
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
