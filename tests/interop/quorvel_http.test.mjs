// `quorvel mcp serve` over stateless streamable HTTP, driven by the real MCP client's HTTP
// transport against sandbox instances, in both protocol eras: read-write, read-only and minimal
// sessions, the search tools, MCP access turned off, a bad token, and an instance without MCP
// access control.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries; QUORVEL_EXPECTED_VERSION is the program's
// version (CTest sets all three).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

import { checkCancellation } from './cancellation.mjs';
import { checkOverdueTasks, checkRecentDiary, checkResources } from './intent_tools.mjs';
import { quorvelPrograms, readOnlyNotice, sandboxUsers as users, startGate } from './processes.mjs';
import { checkSearchTools } from './search_tools.mjs';
import { checkSummaries } from './summary_tools.mjs';

const { quorvel, version, skip, startSandbox, startServe } = quorvelPrograms();

async function connect(url, token, negotiation) {
  const headers = token === undefined ? {} : { Authorization: `Bearer ${token}` };
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client(
    { name: 'interop-test', version: '1.0.0' },
    { versionNegotiation: negotiation, logger: {} },
  );
  await client.connect(transport);
  return client;
}

const eras = [
  { name: 'legacy', negotiation: { mode: 'legacy' }, protocol: '2025-11-25', era: 'legacy' },
  { name: 'stateless', negotiation: { mode: { pin: '2026-07-28' } }, protocol: '2026-07-28', era: 'modern' },
  { name: 'auto-negotiated', negotiation: { mode: 'auto' }, protocol: '2026-07-28', era: 'modern' },
];

const writeTool = 'quorvel_tasks_complete';

let sandbox;
let legacySandbox;
let gate;
let serve;
let legacyServe;

before(async () => {
  if (skip) return;
  sandbox = await startSandbox();
  legacySandbox = await startSandbox(['--no-mcp-access']);
  gate = await startGate(sandbox.baseURL);
  serve = await startServe(gate.url);
  legacyServe = await startServe(legacySandbox.baseURL);
});

after(async () => {
  for (const s of [serve, legacyServe]) {
    if (!s) continue;
    const { status, stdout, stderr } = await s.stop();
    assert.deepEqual(status, { code: 0, signal: null }, stderr);
    assert.equal(stdout, '');
    for (const token of [...Object.values(sandbox.tokens), 'not-a-token']) {
      assert.ok(!stderr.includes(token), 'a token was logged');
    }
  }
  await gate?.stop();
  await sandbox?.stop();
  await legacySandbox?.stop();
});

for (const era of eras) {
  test(`${era.name} era over HTTP`, { skip }, async (t) => {
    let fullTools;

    await t.test('read-write token: every tool, calls as the sandbox user', async () => {
      const client = await connect(serve.url, sandbox.tokens.read_write, era.negotiation);
      try {
        assert.equal(client.getNegotiatedProtocolVersion(), era.protocol);
        assert.equal(client.getProtocolEra(), era.era);
        assert.equal(client.getServerVersion()?.name, 'quorvel');
        assert.equal(client.getServerVersion()?.version, version);
        assert.ok(!client.getInstructions().endsWith(readOnlyNotice));
        assert.deepEqual(client.getServerCapabilities()?.tools, { listChanged: false });
        const { tools } = await client.listTools();
        fullTools = tools.map((tool) => tool.name);
        assert.ok(fullTools.includes('quorvel_whoami'));
        assert.ok(fullTools.includes(writeTool));
        const me = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
        assert.equal(me.isError, undefined);
        assert.deepEqual(me.structuredContent, users.read_write);
        const projects = await client.callTool({ name: 'quorvel_projects_list', arguments: {} });
        assert.equal(projects.isError, undefined, projects.content?.[0]?.text);
        await assert.rejects(client.callTool({ name: 'quorvel_nope', arguments: {} }), /quorvel_nope/);
      } finally {
        await client.close();
      }
    });

    await t.test('read-only token: no write tools, read-only instructions', async () => {
      const client = await connect(serve.url, sandbox.tokens.read_only, era.negotiation);
      try {
        assert.ok(client.getInstructions().endsWith(readOnlyNotice));
        const { tools } = await client.listTools();
        assert.ok(!tools.some((tool) => tool.name === writeTool));
        for (const tool of tools) assert.equal(tool.annotations?.readOnlyHint, true, tool.name);
        const me = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
        assert.deepEqual(me.structuredContent, users.read_only);
      } finally {
        await client.close();
      }
    });

    await t.test('read-only token: the intent tools and resources through the backend URL', async () => {
      const client = await connect(serve.url, sandbox.tokens.read_only, era.negotiation);
      try {
        await checkSearchTools(client, new URL(gate.url).origin);
        await checkSummaries(client);
        await checkOverdueTasks(client);
        await checkRecentDiary(client);
        await checkResources(client);
      } finally {
        await client.close();
      }
    });

    await t.test('minimal, through a URL with a trailing slash', async () => {
      const client = await connect(serve.url + '/?minimal=1', sandbox.tokens.read_write, era.negotiation);
      try {
        assert.equal(client.getServerCapabilities()?.resources, undefined);
        const { tools } = await client.listTools();
        const names = tools.map((tool) => tool.name);
        assert.ok(names.includes('quorvel_whoami') && names.includes(writeTool));
        for (const name of names) {
          assert.ok(fullTools.includes(name), `${name} is also a full-mode tool`);
          assert.match(name, /^quorvel_(whoami|\w+_(list|get|create|update|complete))$/);
        }
      } finally {
        await client.close();
      }
    });

    await t.test('MCP access turned off: refused with the JSON access refusal', async () => {
      await assert.rejects(connect(serve.url, sandbox.tokens.off, era.negotiation), (err) => {
        assert.equal(err.data?.status, 403);
        assert.equal(
          err.data?.text,
          '{"error":{"code":"mcp_access_denied","message":"MCP access is turned off for this ' +
            'organisation.","reason":"mcp_disabled"}}\n',
        );
        return true;
      });
    });

    await t.test('a bad token and no token: refused with 401', async () => {
      const cases = [
        ['not-a-token', 'invalid token: Invalid token.\n'],
        [undefined, 'no bearer token\n'],
      ];
      for (const [token, text] of cases) {
        await assert.rejects(connect(serve.url, token, era.negotiation), (err) => {
          assert.equal(err.data?.status, 401);
          assert.equal(err.data?.text, text);
          return true;
        });
      }
    });

    await t.test('an instance without MCP access control: every tool, a warning per POST', async () => {
      const before = legacyServe.log().filter((r) => r.severity === 'WARNING').length;
      const client = await connect(legacyServe.url, legacySandbox.tokens.read_write, era.negotiation);
      try {
        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((tool) => tool.name).sort(), [...fullTools].sort());
        const me = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
        assert.deepEqual(me.structuredContent, users.read_write);
      } finally {
        await client.close();
      }
      const warnings = legacyServe.log().filter((r) => r.severity === 'WARNING').slice(before);
      assert.ok(warnings.length >= 2, `warnings: ${warnings.length}`);
      for (const w of warnings) {
        assert.equal(w.message, 'instance predates MCP access control; serving every tool');
        assert.equal(w.backend_url, legacySandbox.baseURL);
      }
    });
  });
}

test('a stateless call is cancelled down to its backend request when the client gives up', { skip }, async () => {
  const client = await connect(serve.url, sandbox.tokens.read_write, { mode: { pin: '2026-07-28' } });
  try {
    await checkCancellation(client, gate);
  } finally {
    await client.close();
  }
});

test('the start line and the call log of the hosted endpoint', { skip }, async () => {
  const log = serve.log();
  assert.equal(log[0].message, 'mcp serving');
  assert.equal(log[0].severity, 'INFO');
  assert.equal(log[0].path, '/mcp');
  assert.equal(log[0].backend_url, gate.url);
  const calls = log.filter((r) => r.message === 'mcp call' && r.method === 'tools/call' && r.outcome === 'ok');
  assert.ok(calls.length > 0);
  for (const r of calls) {
    assert.match(r.request_id, /^[0-9a-f]{16}$/);
    assert.ok(['1', '2'].includes(r.user_id), r.user_id);
    assert.ok(['read_write', 'read_only'].includes(r.mode), r.mode);
  }
  assert.equal(log.filter((r) => r.message === 'mcp call' && r.method.startsWith('notifications/')).length, 0);
});
