// What `make demo-oauth` shows: a remote MCP client with no token connecting to a hosted
// endpoint, signing in with OAuth at the instance (the sandbox) and calling a tool, in a few
// lines. The client is the stdio-to-remote bridge that desktop assistants run; the person at the
// browser is the stand-in of the interop tests, who presses Allow.
//
//   node oauth_demo.mjs http://127.0.0.1:PORT/mcp
import { Client } from '@modelcontextprotocol/client';

import { bridgeEnvironment, bridgePatienceMs, bridgeTransport } from './bridge.mjs';
import { freePort, removeHome, within } from './processes.mjs';

const endpoint = process.argv[2];
const bold = (text) => (process.stdout.isTTY ? `\x1b[1m${text}\x1b[0m` : text);
const say = (text) => process.stdout.write(`${text}\n`);

// What any client first hears from the endpoint without a token.
const first = await fetch(endpoint, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
  body: '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
});
say(bold(`$ curl -X POST ${endpoint}   (no token)`));
say(`${first.status} WWW-Authenticate: ${first.headers.get('www-authenticate')}`);

const metadataURL = /resource_metadata="([^"]+)"/.exec(first.headers.get('www-authenticate') ?? '')?.[1];
const resource = await (await fetch(metadataURL)).json();
const issuer = resource.authorization_servers[0];
say(bold(`$ curl ${metadataURL}`));
say(`resource ${resource.resource}, authorization server ${issuer}`);

const { home, env, browser } = bridgeEnvironment({ press: 'Allow' });
const { transport, log } = bridgeTransport(endpoint, env, { callbackPort: await freePort(), authTimeout: 60 });
const client = new Client({ name: 'demo-assistant', version: '1.0.0' }, { logger: {} });
say(bold(`$ mcp-remote ${endpoint}   (as a desktop assistant runs it; its browser presses Allow)`));
try {
  await within(client.connect(transport), 'signing in', bridgePatienceMs);
  const page = browser().find((n) => n.step === 'loaded');
  say(`registered at ${issuer}/register; the browser showed "${page?.heading}"`);
  for (const line of page?.paragraphs?.slice(0, 2) ?? []) say(`  ${line}`);
  say('  [Allow] pressed; code exchanged at /token with its PKCE verifier; the token is kept by the bridge');
  const { tools } = await client.listTools();
  const me = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
  say(`tools/list: ${tools.length} tools; quorvel_whoami: ${JSON.stringify(me.structuredContent)}`);
} catch (err) {
  say(`the sign-in failed: ${err.message}\n${log()}`);
  process.exitCode = 1;
} finally {
  await client.close();
  removeHome(home);
}
