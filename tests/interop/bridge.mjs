// The stdio-to-remote bridge that desktop assistants run (mcp-remote), as the interop tests run
// it: with an empty home of its own, a time limit on every wait it has, and a browser that can
// neither hang a test nor open a window.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

import { tempHome } from './processes.mjs';

export const bridge = fileURLToPath(new URL('./node_modules/mcp-remote/dist/proxy.js', import.meta.url));
export const bridgeMissing = !existsSync(bridge) && 'mcp-remote is not installed (run scripts/setup)';
const standIn = fileURLToPath(new URL('./stand_in_browser.mjs', import.meta.url));

// The bridge walks every discovery URL and both of its transports before it gives up, and a
// sign-in adds a browser's round trips: more than the milliseconds a step of ours takes, on a
// loaded machine too.
export const bridgePatienceMs = 60000;

// The bridge's arguments: the endpoint, then its callback port when one is given, and a bound on
// its wait for a sign-in.
export const bridgeArgs = (url, { callbackPort, authTimeout = 5 } = {}) => [
  bridge,
  url,
  ...(callbackPort ? [String(callbackPort)] : []),
  '--allow-http',
  '--auth-timeout',
  String(authTimeout),
];

// A client transport that runs the bridge on `url` (bridgeArgs, then `extra` arguments) in `env`;
// log() answers what the bridge wrote on standard error so far.
export function bridgeTransport(url, env, { extra = [], ...options } = {}) {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [...bridgeArgs(url, options), ...extra],
    env,
    stderr: 'pipe',
  });
  let log = '';
  transport.stderr?.on('data', (chunk) => {
    log += chunk;
  });
  return { transport, log: () => log };
}

// The bridge's environment: an empty home and sign-in store, and every way it has to start a
// browser ($BROWSER for the opener it bundles, the helpers it tries after that on the PATH)
// leading to a script that writes the URL to a file. With `press` ("Allow" or "Deny"), that
// script also starts the stand-in browser on the URL, in the background as a real browser
// starts, which presses that button; browser() then answers the stand-in's notes, one record a
// step.
export function bridgeEnvironment({ press } = {}) {
  const home = tempHome();
  const shims = path.join(home, 'bin');
  const opened = path.join(home, 'browser-opened');
  const notes = path.join(home, 'browser-notes');
  mkdirSync(shims);
  const browse = press
    ? `"${process.execPath}" '${standIn}' --press ${press} --log '${notes}' "$url" >/dev/null 2>&1 &\n`
    : '';
  for (const name of ['xdg-open', 'gio', 'x-www-browser', 'sensible-browser', 'www-browser']) {
    writeFileSync(path.join(shims, name), `#!/bin/sh\nfor url; do :; done\necho "$url" >> '${opened}'\n${browse}`);
    chmodSync(path.join(shims, name), 0o755);
  }
  const env = {
    HOME: home,
    MCP_REMOTE_CONFIG_DIR: path.join(home, 'mcp-auth'),
    BROWSER: path.join(shims, 'xdg-open'),
    PATH: `${shims}:${path.dirname(process.execPath)}:/usr/bin:/bin`,
  };
  const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  return {
    home,
    env,
    opened: () => read(opened),
    browser: () =>
      read(notes)
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line)),
  };
}
