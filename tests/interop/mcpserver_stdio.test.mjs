// The MCP server library's example server, driven over stdio by the real MCP client from npm in
// both protocol eras: the legacy `initialize` handshake and the stateless 2026-07-28 revision.
//
// MCPSERVER_EXAMPLE names the built mcpserver_example binary (CTest sets it).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const binary = process.env.MCPSERVER_EXAMPLE;

const eras = [
  { name: 'legacy', negotiation: { mode: 'legacy' }, protocol: '2025-11-25', era: 'legacy' },
  { name: 'stateless', negotiation: { mode: { pin: '2026-07-28' } }, protocol: '2026-07-28', era: 'modern' },
  { name: 'auto-negotiated', negotiation: { mode: 'auto' }, protocol: '2026-07-28', era: 'modern' },
];

async function connect(negotiation) {
  const client = new Client(
    { name: 'interop-test', version: '1.0.0' },
    { versionNegotiation: negotiation, logger: {} },
  );
  const transport = new StdioClientTransport({ command: binary, stderr: 'pipe' });
  await client.connect(transport);
  return client;
}

for (const era of eras) {
  test(`${era.name} era`, { skip: !binary && 'MCPSERVER_EXAMPLE is not set' }, async (t) => {
    const client = await connect(era.negotiation);
    t.after(() => client.close());

    await t.test('negotiates the expected revision and sees the server', () => {
      assert.equal(client.getNegotiatedProtocolVersion(), era.protocol);
      assert.equal(client.getProtocolEra(), era.era);
      assert.equal(client.getServerVersion()?.name, 'mcpserver-example');
      assert.equal(client.getInstructions(), 'Call add to add two numbers.');
      assert.deepEqual(client.getServerCapabilities()?.tools, { listChanged: false });
    });

    await t.test('lists tools with their schemas', async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name), ['add', 'echo', 'sleep', 'cancellations', 'fail']);
      const add = tools.find((tool) => tool.name === 'add');
      assert.deepEqual(add.inputSchema.required, ['a', 'b']);
      assert.equal(add.inputSchema.additionalProperties, false);
      assert.equal(add.annotations.readOnlyHint, true);
    });

    await t.test('calls a tool', async () => {
      const result = await client.callTool({ name: 'add', arguments: { a: 2, b: 40 } });
      assert.equal(result.isError, undefined);
      assert.deepEqual(result.structuredContent, { sum: 42 });
      assert.deepEqual(result.content, [{ type: 'text', text: '{"sum":42}' }]);
      const echo = await client.callTool({ name: 'echo', arguments: { text: 'héllo', note: null } });
      assert.deepEqual(echo.structuredContent, { text: 'héllo' });
    });

    await t.test('reports bad arguments as a tool error', async () => {
      const result = await client.callTool({ name: 'add', arguments: { a: 'two', b: 1, c: 3 } });
      assert.equal(result.isError, true);
      assert.match(result.content[0].text, /^validating "arguments": /);
      const failed = await client.callTool({ name: 'fail', arguments: {} });
      assert.equal(failed.isError, true);
      assert.equal(failed.content[0].text, 'something went wrong');
    });

    await t.test('refuses an unknown tool with a protocol error', async () => {
      await assert.rejects(client.callTool({ name: 'nope', arguments: {} }), (err) => {
        assert.match(String(err.message), /nope/);
        return true;
      });
    });

    await t.test('reads a resource through its template', async () => {
      const { resourceTemplates } = await client.listResourceTemplates();
      assert.deepEqual(resourceTemplates.map((r) => r.uriTemplate), ['example://items/{id}']);
      const read = await client.readResource({ uri: 'example://items/12' });
      assert.deepEqual(read.contents, [{ uri: 'example://items/12', mimeType: 'application/json', text: '{"id":12}' }]);
      await assert.rejects(client.readResource({ uri: 'example://items/abc' }));
    });

    await t.test('cancels a call in flight', async () => {
      const before = (await client.callTool({ name: 'cancellations', arguments: {} })).structuredContent.count;
      const controller = new AbortController();
      const call = client.callTool({ name: 'sleep', arguments: { ms: 60000 } }, { signal: controller.signal });
      setTimeout(() => controller.abort('test'), 200);
      await assert.rejects(call);
      // The server sees the cancellation and ends the sleep early; poll until it has counted it.
      let after = before;
      for (let i = 0; i < 100 && after === before; i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        after = (await client.callTool({ name: 'cancellations', arguments: {} })).structuredContent.count;
      }
      assert.equal(after, before + 1);
    });
  });
}
