// Lets the pinned pre-release of the MCP conformance suite load on the Node 20 of this machine.
//
// The suite is built for Node 22 and imports `globSync` from "fs", which Node 20 lacks; a missing
// named export fails the whole module as it loads, although only the suite's `tier-check`
// command (which these tests never run) calls it. Loaded first (`node --import
// ./node20_shim.mjs`), this module points the suite's imports of "fs" at "node:fs" plus a
// `globSync` that fails when called, and does nothing on a Node that has the function.
import fs from 'node:fs';
import { register } from 'node:module';

const hooks = `
const shimmed = 'quorvel-node20:fs';
export async function resolve(specifier, context, next) {
  if ((specifier === 'fs' || specifier === 'node:fs') &&
      (context.parentURL ?? '').includes('/node_modules/@modelcontextprotocol/conformance/')) {
    return { url: shimmed, shortCircuit: true };
  }
  return next(specifier, context);
}
export async function load(url, context, next) {
  if (url !== shimmed) return next(url, context);
  const source = [
    "import fs from 'node:fs';",
    "export * from 'node:fs';",
    'export default fs;',
    "export function globSync() { throw new Error('fs.globSync needs Node 22'); }",
  ].join('\\n');
  return { format: 'module', source, shortCircuit: true };
}
`;

if (typeof fs.globSync !== 'function') {
  register(`data:text/javascript,${encodeURIComponent(hooks)}`);
}
