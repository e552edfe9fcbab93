// `quorvel mcp` driven over stdio by the real MCP client from npm, in both protocol eras, against
// a quorvel-sandbox instance that the test starts on a free loopback port: paging by cursor, a
// cursor refused under other filters, a missing record, the three outcomes of a guarded write,
// the search tools, and the tool sets of the access modes.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { checkOverdueTasks, checkRecentDiary, checkResources } from './intent_tools.mjs';
import { removeHome, startSandbox, tempHome } from './processes.mjs';
import { checkSearchTools } from './search_tools.mjs';
import { checkSummaries } from './summary_tools.mjs';
import { failed, ok } from './tool_results.mjs';

const quorvel = process.env.QUORVEL;
const sandboxBinary = process.env.QUORVEL_SANDBOX;
const missing = (!quorvel || !sandboxBinary || !process.env.QUORVEL_TOOL_REGISTRY)
  && 'QUORVEL, QUORVEL_SANDBOX or QUORVEL_TOOL_REGISTRY is not set';

const eras = [
  { name: 'legacy', negotiation: { mode: 'legacy' }, era: 'legacy' },
  { name: 'stateless', negotiation: { mode: { pin: '2026-07-28' } }, era: 'modern' },
];

// The tool registry, as the built mcp_tool_registry prints it: each tool's name and the modes it
// appears in ("every", "read_write" for the tools that change data, "full" for the composite
// tools), in the order tools/list names them.
const registry = missing ? [] : JSON.parse(execFileSync(process.env.QUORVEL_TOOL_REGISTRY, { encoding: 'utf8' }));
const toolsOf = ({ minimal = false, readOnly = false }) => registry
  .filter((t) => !(minimal && t.modes === 'full') && !(readOnly && t.modes === 'read_write'))
  .map((t) => t.name);
const writeTools = registry.filter((t) => t.modes === 'read_write').map((t) => t.name);

let sandbox = { baseURL: '', tokens: {} };
let home = '';

before(async () => {
  if (missing) return;
  home = tempHome();
  sandbox = await startSandbox(sandboxBinary);
});

after(async () => {
  await sandbox.stop?.();
  removeHome(home);
});

async function connect(negotiation, token, args = []) {
  const client = new Client(
    { name: 'interop-test', version: '1.0.0' },
    { versionNegotiation: negotiation, logger: {} },
  );
  const transport = new StdioClientTransport({
    command: quorvel,
    args: ['mcp', ...args],
    // A private home so that no configuration file of the machine's user is read.
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      QUORVEL_BASE_URL: sandbox.baseURL,
      QUORVEL_TOKEN: token,
    },
    stderr: 'pipe',
  });
  await client.connect(transport);
  return client;
}

async function toolNames(client) {
  const { tools } = await client.listTools();
  return tools.map((tool) => tool.name);
}

for (const era of eras) {
  test(`${era.name} era`, { skip: missing }, async (t) => {
    const client = await connect(era.negotiation, sandbox.tokens.read_write);
    t.after(() => client.close());

    await t.test('negotiates the era', () => {
      assert.equal(client.getProtocolEra(), era.era);
    });

    await t.test('pages through a list by next_cursor to the end', async () => {
      const args = { start: '2000-01-01', end: '2099-12-31', rows: 7 };
      const ids = new Set();
      let count = -1;
      let cursor = '';
      let pages = 0;
      for (; pages < 100; pages++) {
        const page = await ok(client, 'quorvel_diary_list', cursor ? { ...args, cursor } : args);
        if (count < 0) count = page.count;
        assert.equal(page.count, count);
        assert.ok(page.results.length <= 7);
        for (const row of page.results) ids.add(row.id);
        if (page.next_cursor === undefined) break;
        cursor = page.next_cursor;
      }
      assert.ok(pages > 1, 'the list spans more than one page');
      assert.equal(ids.size, count);
    });

    await t.test('refuses a cursor reused with another filter', async () => {
      const first = await ok(client, 'quorvel_projects_list', { rows: 2, phase: 'all' });
      assert.ok(first.next_cursor);
      const error = await failed(client, 'quorvel_projects_list', {
        rows: 2, phase: 'open', cursor: first.next_cursor,
      });
      assert.deepEqual(error, {
        code: 'validation',
        message: 'cursor belongs to a different query; repeat the call with the same filters',
      });
      const next = await ok(client, 'quorvel_projects_list', {
        rows: 2, phase: 'all', cursor: first.next_cursor,
      });
      assert.notDeepEqual(next.results.map((r) => r.id), first.results.map((r) => r.id));
    });

    await t.test('reports a missing record as not_found', async () => {
      const error = await failed(client, 'quorvel_clients_get', { id: 987654 });
      assert.equal(error.code, 'not_found');
      assert.equal(error.status, 404);
    });

    await t.test('guards writes: dry run, refusal, confirm', async () => {
      const notes = `interop ${era.name} ${Date.now()}`;
      const request = { body: { notes }, method: 'PATCH', path: '/api/clients/2/' };

      const preview = await ok(client, 'quorvel_clients_update', {
        id: 2, data: { notes }, dry_run: true, confirm: true,
      });
      assert.deepEqual(preview, { ...request, dry_run: true });

      const refusal = await failed(client, 'quorvel_clients_update', {
        id: 2, org_id: 1, data: { notes },
      });
      assert.deepEqual(refusal, {
        code: 'usage',
        message: 'set confirm: true to perform this write, or dry_run: true to preview it',
        details: request,
      });
      assert.notEqual((await ok(client, 'quorvel_clients_get', { id: 2 })).notes, notes);

      const written = await ok(client, 'quorvel_clients_update', {
        id: 2, data: { notes }, confirm: true,
      });
      assert.equal(written.notes, notes);
      assert.equal((await ok(client, 'quorvel_clients_get', { id: 2 })).notes, notes);
    });

    await t.test('finds records by name and round-trips search and fetch', async () => {
      await checkSearchTools(client, new URL(sandbox.baseURL).origin);
    });

    await t.test('summarises a seeded client and project', async () => {
      await checkSummaries(client);
    });

    await t.test('pages overdue tasks to the end and reads the recent diary', async () => {
      await checkOverdueTasks(client);
      await checkRecentDiary(client);
    });

    await t.test('lists the resource templates and reads each resource', async () => {
      await checkResources(client);
    });

    await t.test('lists no write tool for a read-only token', async () => {
      const readOnly = await connect(era.negotiation, sandbox.tokens.read_only);
      try {
        const names = await toolNames(readOnly);
        assert.deepEqual(names.filter((n) => writeTools.includes(n)), []);
        assert.ok(names.includes('quorvel_whoami'));
        assert.ok(writeTools.length > 0);
        assert.deepEqual(names, toolsOf({ readOnly: true }));
        assert.match(readOnly.getInstructions() ?? '', /This connection is read-only/);
      } finally {
        await readOnly.close();
      }
    });

    await t.test('lists only the generic tools, the write tools and whoami with --minimal, and all of them without', async () => {
      const minimal = await connect(era.negotiation, sandbox.tokens.read_write, ['--minimal']);
      try {
        const names = await toolNames(minimal);
        assert.deepEqual([...names].sort(), toolsOf({ minimal: true }).sort());
        const full = await toolNames(client);
        assert.deepEqual(full, toolsOf({}));
        assert.ok(full.length > names.length, 'minimal lists fewer tools');
      } finally {
        await minimal.close();
      }
    });
  });
}
