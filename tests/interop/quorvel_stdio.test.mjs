// `quorvel mcp` over stdio, driven by the real MCP client from npm against a sandbox instance, in
// both protocol eras: the legacy `initialize` handshake and the stateless 2026-07-28 revision
// (probed on a sibling process, as the client does by default, and probed in place).
//
// Tool calls reach the sandbox through the gate of processes.mjs, which forwards every request
// and, when asked, holds one back unanswered; that is how a call is kept in flight long enough
// to be cancelled, and how the test sees the cancellation reach the backend request.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries; QUORVEL_EXPECTED_VERSION is the program's
// version (CTest sets all three).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { checkCancellation } from './cancellation.mjs';
import {
  parseLog,
  quorvelPrograms,
  readOnlyNotice,
  removeHome,
  sandboxUsers as users,
  startGate,
  tempHome,
  within,
} from './processes.mjs';

const { quorvel, version, skip, startSandbox } = quorvelPrograms();

const instructions =
  'Quorvel is a business management system: clients own projects, projects carry quote items ' +
  '(the financial source of truth) and tasks, and staff log diary entries against tasks. Every ' +
  "tool acts as the signed-in user with that user's permissions. Call quorvel_whoami first to " +
  'confirm the connection and learn who you are acting as.';

// The environment of one `quorvel mcp`: the instance and token, and an empty home of its own.
function environment(baseURL, token) {
  const home = tempHome();
  return { home, env: { HOME: home, QUORVEL_BASE_URL: baseURL, QUORVEL_TOKEN: token } };
}

// A subclass of the SDK's transport: the client then probes the era in place, on this one
// process, instead of on a short-lived sibling.
class InPlaceStdioTransport extends StdioClientTransport {}

// Connects the real client to `quorvel mcp <args>` and keeps what the process wrote: stdout
// verbatim (the SDK silently skips lines that are not JSON, so the test reads them itself),
// stderr, and the exit status. The SDK exposes the child's pid but not the child itself, so the
// tap reaches for its `_process` right after spawning.
async function openSession({ baseURL, token, negotiation, args = [], inPlace = false }) {
  const { home, env } = environment(baseURL, token);
  const Transport = inPlace ? InPlaceStdioTransport : StdioClientTransport;
  const transport = new Transport({ command: quorvel, args: ['mcp', ...args], env, stderr: 'pipe' });
  let stderr = '';
  const stderrEnded = new Promise((resolve) => {
    transport.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    transport.stderr.on('end', resolve);
  });
  let stdout = '';
  let exited;
  let child;
  const start = transport.start.bind(transport);
  transport.start = async () => {
    await start();
    child = transport._process;
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
    });
    exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  };

  const client = new Client(
    { name: 'interop-test', version: '1.0.0' },
    { versionNegotiation: negotiation, logger: {} },
  );
  const clientErrors = [];
  client.onerror = (err) => clientErrors.push(err);
  await client.connect(transport);
  return {
    client,
    clientErrors,
    pid: transport.pid,
    exited,
    // Closes standard input (the client's way to end a stdio session) and collects the results.
    // The input is ended here rather than by the SDK's close, which sends SIGTERM to a process
    // still running two seconds later: on a loaded machine a sanitizer build can take that long
    // to exit, and the status to check is the one of ending on its own.
    async close() {
      child.stdin.end();
      const status = await within(exited, 'quorvel mcp exit');
      await client.close();
      await within(stderrEnded, 'quorvel mcp stderr');
      removeHome(home);
      return { status, stdout, stderr };
    },
  };
}

// Every stdout line must be a JSON-RPC message.
function checkProtocolOnly(stdout) {
  assert.ok(stdout === '' || stdout.endsWith('\n'), 'stdout ends inside a line');
  for (const line of stdout.split('\n').filter((l) => l !== '')) {
    const message = JSON.parse(line);
    assert.equal(message.jsonrpc, '2.0', line);
  }
}

function callRecords(log) {
  return log.filter((r) => r.message === 'mcp call');
}

function checkErrorReporting(record) {
  assert.equal(record.severity, 'ERROR');
  assert.match(record['@type'], /^type\.googleapis\.com\/.*\.ReportedErrorEvent$/);
  assert.deepEqual(record.serviceContext, { service: 'quorvel-mcp', version });
}

let sandbox;
let gate;
let legacySandbox;

before(async () => {
  if (skip) return;
  sandbox = await startSandbox();
  gate = await startGate(sandbox.baseURL);
  legacySandbox = await startSandbox(['--no-mcp-access']);
});

after(async () => {
  await gate?.stop();
  await sandbox?.stop();
  await legacySandbox?.stop();
});

const eras = [
  { name: 'legacy', negotiation: { mode: 'legacy' }, protocol: '2025-11-25', era: 'legacy' },
  { name: 'stateless', negotiation: { mode: { pin: '2026-07-28' } }, protocol: '2026-07-28', era: 'modern' },
  {
    name: 'stateless probed in place',
    negotiation: { mode: 'auto' },
    inPlace: true,
    protocol: '2026-07-28',
    era: 'modern',
  },
];

// The read-write tool names, for the read-only session to compare with.
let readWriteTools;

for (const era of eras) {
  test(`${era.name} era, read-write token`, { skip }, async (t) => {
    const session = await openSession({
      baseURL: gate.url,
      token: sandbox.tokens.read_write,
      negotiation: era.negotiation,
      inPlace: era.inPlace,
    });
    const { client } = session;
    let closed;
    t.after(async () => {
      closed ??= await session.close();
    });

    await t.test('discovers the server, its identity and instructions', () => {
      assert.equal(client.getNegotiatedProtocolVersion(), era.protocol);
      assert.equal(client.getProtocolEra(), era.era);
      const info = client.getServerVersion();
      assert.equal(info?.name, 'quorvel');
      assert.equal(info?.title, 'Quorvel BMS');
      assert.equal(info?.version, version);
      assert.equal(info?.description, 'Clients, projects, quote items, tasks and diary entries in Quorvel BMS.');
      assert.match(info?.websiteUrl ?? '', /^https:\/\/\S+$/);
      assert.equal(client.getInstructions(), instructions);
      assert.deepEqual(client.getServerCapabilities()?.tools, { listChanged: false });
    });

    let tools;
    await t.test('lists the tools', async () => {
      ({ tools } = await client.listTools());
      const whoami = tools.find((tool) => tool.name === 'quorvel_whoami');
      assert.ok(whoami, 'quorvel_whoami is listed');
      assert.equal(whoami.title, 'Who am I');
      assert.deepEqual(whoami.inputSchema, { type: 'object' });
      assert.deepEqual(whoami.annotations, { readOnlyHint: true, idempotentHint: true, openWorldHint: false });
      assert.deepEqual(whoami.outputSchema?.required, ['id', 'email', 'is_active']);
      assert.equal(new Set(tools.map((tool) => tool.name)).size, tools.length, 'tool names are unique');
      readWriteTools ??= tools.map((tool) => tool.name).sort();
    });

    await t.test('calls quorvel_whoami as the sandbox user', async () => {
      const result = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
      assert.equal(result.isError, undefined);
      assert.deepEqual(result.structuredContent, users.read_write);
      assert.deepEqual(JSON.parse(result.content[0].text), users.read_write);
      // Arguments it does not use are ignored.
      const extra = await client.callTool({ name: 'quorvel_whoami', arguments: { unused: [1, 2] } });
      assert.deepEqual(extra.structuredContent, users.read_write);
    });

    await t.test('answers bad arguments with a tool error', async (t2) => {
      const strict = tools.find((tool) => tool.inputSchema.additionalProperties === false);
      if (!strict) return t2.skip('no tool with an input record is registered yet');
      const result = await client.callTool({ name: strict.name, arguments: { not_an_argument: true } });
      assert.equal(result.isError, true);
      assert.equal(result.structuredContent, undefined);
      assert.match(result.content[0].text, /^validating "arguments": /);
    });

    await t.test('refuses an unknown tool with a protocol error', async () => {
      await assert.rejects(client.callTool({ name: 'quorvel_nope', arguments: {} }), (err) => {
        assert.equal(err.code, -32602);
        assert.match(String(err.message), /quorvel_nope/);
        return true;
      });
    });

    await t.test('cancels a call in flight, down to its backend request', () => checkCancellation(client, gate));

    await t.test('ends with status 0 when the client closes stdin; logs JSON on stderr only', async () => {
      closed = await session.close();
      assert.deepEqual(closed.status, { code: 0, signal: null }, closed.stderr);
      assert.deepEqual(session.clientErrors, []);
      checkProtocolOnly(closed.stdout);

      const log = parseLog(closed.stderr);
      assert.deepEqual(log.filter((r) => r.message !== 'mcp call'), [], 'only call records');
      const calls = callRecords(log);
      for (const r of calls) {
        assert.ok(!r.method.startsWith('notifications/'), `a notification was logged: ${r.method}`);
        assert.ok(Number.isInteger(r.duration_ms) && r.duration_ms >= 0);
        assert.ok(['ok', 'tool_error', 'error'].includes(r.outcome));
        assert.equal(r.request_id, undefined, 'stdio requests carry no HTTP metadata');
      }
      const methods = new Set(calls.map((r) => r.method));
      if (era.era === 'legacy') {
        assert.deepEqual(Object.keys(calls[0]), ['time', 'severity', 'message', 'method', 'duration_ms', 'outcome']);
        assert.equal(calls[0].method, 'initialize');
        assert.equal(calls[0].severity, 'INFO');
        assert.equal(calls[0].outcome, 'ok');
      }
      if (era.inPlace) assert.ok(methods.has('server/discover'), 'the in-place probe is logged');
      assert.ok(methods.has('tools/list'));

      const byTool = (name) => calls.filter((r) => r.method === 'tools/call' && r.tool === name);
      const whoami = byTool('quorvel_whoami');
      assert.ok(whoami.length >= 3, `whoami calls logged: ${whoami.length}`);
      for (const r of whoami.filter((r) => r.outcome === 'ok')) assert.equal(r.severity, 'INFO');
      assert.ok(whoami.filter((r) => r.outcome === 'ok').length >= 3);

      const [unknown] = byTool('quorvel_nope');
      assert.equal(unknown?.outcome, 'error');
      assert.match(unknown.error, /quorvel_nope/);
      checkErrorReporting(unknown);

      const refused = calls.find(
        (r) => r.method === 'tools/call' && r.outcome === 'tool_error' && r.tool !== 'quorvel_whoami',
      );
      if (refused) {
        // An argument that failed the schema check is no ToolError: no code, no status.
        assert.equal(refused.severity, 'INFO');
        assert.equal(refused.error_code, undefined);
        assert.equal(refused.status, undefined);
      }
    });
  });
}

for (const era of eras.slice(0, 2)) {
  test(`${era.name} era, read-only token`, { skip }, async (t) => {
    const session = await openSession({
      baseURL: sandbox.baseURL,
      token: sandbox.tokens.read_only,
      negotiation: era.negotiation,
    });
    t.after(() => session.close());
    const { client } = session;

    assert.equal(client.getInstructions(), instructions + readOnlyNotice);
    const { tools } = await client.listTools();
    assert.ok(tools.some((tool) => tool.name === 'quorvel_whoami'));
    for (const tool of tools) {
      assert.equal(tool.annotations?.readOnlyHint, true, `${tool.name} is listed read-only`);
      if (readWriteTools) assert.ok(readWriteTools.includes(tool.name), `${tool.name} is also a read-write tool`);
    }
    const result = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
    assert.deepEqual(result.structuredContent, users.read_only);
  });
}

test('--minimal with a read-only token', { skip }, async (t) => {
  const session = await openSession({
    baseURL: sandbox.baseURL,
    token: sandbox.tokens.read_only,
    negotiation: { mode: 'legacy' },
    args: ['--minimal'],
  });
  t.after(() => session.close());
  const { client } = session;
  assert.equal(client.getInstructions(), instructions + readOnlyNotice);
  assert.equal(client.getServerCapabilities()?.resources, undefined);
  const { tools } = await client.listTools();
  assert.ok(tools.some((tool) => tool.name === 'quorvel_whoami'));
  for (const tool of tools) {
    assert.equal(tool.annotations?.readOnlyHint, true, tool.name);
    if (readWriteTools) assert.ok(readWriteTools.includes(tool.name), `${tool.name} is also a full-mode tool`);
  }
});

test('an instance without MCP access control: warned once, every tool served', { skip }, async () => {
  for (const era of eras.slice(0, 2)) {
    const session = await openSession({
      baseURL: legacySandbox.baseURL,
      token: legacySandbox.tokens.read_write,
      negotiation: era.negotiation,
    });
    const { client } = session;
    assert.equal(client.getInstructions(), instructions, 'no read-only notice');
    const { tools } = await client.listTools();
    if (readWriteTools) assert.deepEqual(tools.map((tool) => tool.name).sort(), readWriteTools);
    const result = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
    assert.deepEqual(result.structuredContent, users.read_write);

    const { status, stderr } = await session.close();
    assert.deepEqual(status, { code: 0, signal: null }, stderr);
    const warnings = parseLog(stderr).filter((r) => r.message !== 'mcp call');
    assert.deepEqual(warnings, [
      {
        time: warnings[0]?.time,
        severity: 'WARNING',
        message: 'instance predates MCP access control; serving every tool',
        backend_url: legacySandbox.baseURL,
      },
    ]);
  }
});

test('SIGTERM ends a session with status 1, cancelling the call in flight', { skip }, async () => {
  const session = await openSession({
    baseURL: gate.url,
    token: sandbox.tokens.read_write,
    negotiation: { mode: 'legacy' },
  });
  const hold = gate.hold('/api/users/me/');
  session.client.callTool({ name: 'quorvel_whoami', arguments: {} }).catch(() => {});
  await within(hold.arrived, 'the held backend request');
  process.kill(session.pid, 'SIGTERM');
  const status = await within(session.exited, 'quorvel mcp exit after SIGTERM');
  await within(hold.abandoned, 'the backend request ending after SIGTERM');
  const { stdout, stderr } = await session.close();
  assert.deepEqual(status, { code: 1, signal: null }, stderr);
  checkProtocolOnly(stdout);
  // The call log, then the error envelope of a cancellation, which is no API error: no code.
  const lines = stderr.split('\n').filter((line) => line !== '');
  const envelope = JSON.parse(lines.at(-1));
  assert.equal(envelope.schema_version, '1');
  assert.ok(envelope.error.message, stderr);
  assert.equal(envelope.error.code, undefined);
  parseLog(lines.slice(0, -1).join('\n'));
});

test('MCP access turned off: exit 3 before serving, the backend detail on stderr', { skip }, async () => {
  const { home, env } = environment(sandbox.baseURL, sandbox.tokens.off);
  const child = spawn(quorvel, ['mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
  });
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  // A client that opens at once: the process must refuse rather than answer.
  child.stdin.on('error', () => {});
  const params = { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 't', version: '1' } };
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params }) + '\n');
  const code = await within(new Promise((resolve) => child.once('close', resolve)), 'quorvel mcp exit');
  removeHome(home);
  assert.equal(code, 3, stderr);
  assert.equal(stdout, '');
  const lines = stderr.split('\n').filter((line) => line !== '');
  assert.equal(lines.length, 1, stderr);
  const envelope = JSON.parse(lines[0]);
  assert.equal(envelope.schema_version, '1');
  assert.equal(envelope.error.code, 3);
  // The record's message is the backend's detail; its text form adds the class label.
  assert.equal(envelope.error.message, '[auth] MCP access is turned off for this organisation.');
});
