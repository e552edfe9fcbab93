// A remote MCP client that has no token signs in with OAuth, as people connect a desktop
// assistant to a hosted endpoint: the stdio-to-remote bridge (mcp-remote) against `quorvel mcp
// serve` in front of the sandbox, which is the instance's authorization server. The bridge gets
// the 401 challenge, reads the protected-resource metadata it names and the authorization
// server's metadata, registers itself, opens a browser at the consent page, where a stand-in
// browser presses Allow (or Deny) as a person would, exchanges the code, and then lists and
// calls tools with the token. A denial must end the bridge with a clear failure, not a wait.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/client';

import { bridgeArgs, bridgeEnvironment, bridgeMissing, bridgePatienceMs, bridgeTransport } from './bridge.mjs';
import { freePort, quorvelPrograms, removeHome, sandboxUsers as users, startGate, within } from './processes.mjs';

const programs = quorvelPrograms();
const skip = programs.skip || bridgeMissing;

let sandbox;
let gate;
let serve;

before(async () => {
  if (skip) return;
  // The sandbox must know the endpoint's URL before the endpoint starts: the port is chosen first.
  const port = await freePort();
  sandbox = await programs.startSandbox(['--mcp-url', `http://127.0.0.1:${port}/mcp`]);
  gate = await startGate(sandbox.baseURL);
  serve = await programs.startServe(gate.url, [], `127.0.0.1:${port}`);
});

after(async () => {
  const stopped = await serve?.stop();
  if (stopped) assert.deepEqual(stopped.status, { code: 0, signal: null }, stopped.stderr);
  await gate?.stop();
  await sandbox?.stop();
});

// The access tokens the bridge keeps in its sign-in store.
function storedTokens(configDir) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name.endsWith('_tokens.json')) found.push(JSON.parse(readFileSync(file, 'utf8')).access_token);
    }
  };
  walk(configDir);
  return found.filter(Boolean);
}

test('a client with no token signs in with OAuth through the bridge, then lists and calls tools', { skip }, async () => {
  const { home, env, opened, browser } = bridgeEnvironment({ press: 'Allow' });
  const { transport, log } = bridgeTransport(serve.url, env, { callbackPort: await freePort(), authTimeout: 60 });
  const client = new Client({ name: 'interop-oauth', version: '1.0.0' }, { logger: {} });
  try {
    await within(client.connect(transport), 'signing in through the bridge', bridgePatienceMs).catch((err) => {
      throw new Error(`${err.message}\nthe bridge wrote:\n${log()}`);
    });
    const { tools } = await within(client.listTools(), 'tools/list through the bridge');
    assert.ok(tools.some((tool) => tool.name === 'quorvel_projects_list'), tools.map((t) => t.name).join(' '));
    const me = await within(client.callTool({ name: 'quorvel_whoami', arguments: {} }), 'a tool call');
    // The token stands for the user signed in at the sandbox, the holder of its read-write token.
    assert.deepEqual(me.structuredContent, users.read_write);
    const projects = await within(
      client.callTool({ name: 'quorvel_projects_list', arguments: { rows: 2 } }),
      'a list tool call',
    );
    assert.notEqual(projects.isError, true, JSON.stringify(projects));
  } finally {
    await client.close();
  }
  try {
    // Discovery went where the challenge pointed (the instance, through the gate); the metadata
    // there named the sandbox as the authorization server, whose sign-in page the bridge opened
    // for the client it registered, with PKCE and the endpoint as the resource.
    assert.ok(gate.requests.includes('GET /.well-known/oauth-protected-resource/mcp'), `${gate.requests}`);
    const signIn = new URL(opened().trim());
    assert.equal(`${signIn.origin}${signIn.pathname}`, `${sandbox.baseURL}/authorize`);
    assert.ok(signIn.searchParams.get('client_id'));
    assert.ok(signIn.searchParams.get('state'));
    assert.equal(signIn.searchParams.get('code_challenge_method'), 'S256');
    assert.equal(signIn.searchParams.get('resource'), serve.url);
    // What the person saw and did.
    const notes = browser();
    const page = notes.find((n) => n.step === 'loaded');
    assert.equal(page?.status, 200, JSON.stringify(notes));
    assert.equal(page.heading, 'Allow access to Quorvel?');
    assert.ok(page.paragraphs.some((p) => p.includes('Alex Morgan') && p.includes(users.read_write.email)), page.paragraphs);
    assert.ok(page.paragraphs.some((p) => p.includes(serve.url)), page.paragraphs);
    assert.deepEqual(
      notes.filter((n) => n.step !== 'loaded').map((n) => [n.step, n.path ?? n.status]),
      [
        ['pressed', '/authorize'],
        ['redirected', '/oauth/callback'],
        ['done', 200],
      ],
    );
    // The token works, and neither program wrote it anywhere.
    const tokens = storedTokens(env.MCP_REMOTE_CONFIG_DIR);
    assert.equal(tokens.length, 1, 'the bridge keeps one access token');
    assert.ok(!sandbox.output().includes(tokens[0]), 'the sandbox wrote the access token');
    assert.ok(!serve.log().some((record) => JSON.stringify(record).includes(tokens[0])), 'the endpoint logged the access token');
  } finally {
    removeHome(home);
  }
});

test('a sign-in the person denies ends the bridge with a clear failure, not a wait', { skip }, async () => {
  const { home, env, browser } = bridgeEnvironment({ press: 'Deny' });
  // A wait for the sign-in would last the bridge's auth timeout, longer than this test's patience.
  const args = bridgeArgs(serve.url, { callbackPort: await freePort(), authTimeout: 2 * bridgePatienceMs / 1000 });
  const child = spawn(process.execPath, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    const status = await within(exited, `the bridge ending after the denial:\n${stderr}`, bridgePatienceMs);
    assert.notEqual(status.code, 0, stderr);
    assert.match(stderr, /access_denied/);
    assert.ok(browser().some((n) => n.step === 'pressed' && n.button === 'Deny'), JSON.stringify(browser()));
    assert.deepEqual(storedTokens(env.MCP_REMOTE_CONFIG_DIR), []);
  } finally {
    child.kill('SIGKILL');
    await exited;
    removeHome(home);
  }
});
