// The two outcomes of a tool call, for tests that call tools through a connected MCP client.
import assert from 'node:assert/strict';

// The structured output of a successful call; its text content is the same JSON.
export async function ok(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${result.content?.[0]?.text}`);
  assert.equal(result.content[0].text, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

// The {"error":{…}} record of a failed call, which carries no structured output.
export async function failed(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} succeeded`);
  assert.equal(result.structuredContent, undefined);
  return JSON.parse(result.content[0].text).error;
}
