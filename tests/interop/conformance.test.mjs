// The newest official MCP conformance suite (pinned in package-lock.json), run as its users run it
// against `quorvel mcp serve` over HTTP: its server-stateless scenario at revision 2026-07-28.
// Which scenarios run here and which are left out, and why, is in README.md.
//
// The suite sends no bearer token, so it talks to the endpoint through a loopback gate that adds
// the sandbox's read-write token to every request; everything else reaches the endpoint as the
// suite sent it. Every check of the scenario must succeed, except those named in `leftOut`, which
// must end as recorded there: a check that changes either way, or one the suite adds, fails here.
//
// QUORVEL and QUORVEL_SANDBOX name the built binaries (CTest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { quorvelPrograms, startGate, within } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { skip, startSandbox, startServe } = quorvelPrograms();

// The checks of server-stateless that a server with fixed domain tools cannot pass, and how each
// ends. The suite's own diagnostic tools (test_missing_capability, test_streaming_elicitation,
// test_logging_tool, test_trigger_tool_change) are not ours to add to a product's tool list, and
// the endpoint offers no subscriptions/listen stream (it answers 404, -32601, by design).
const leftOut = {
  'sep-2575-server-rejects-undeclared-capability': {
    status: 'FAILURE',
    why: 'needs the suite\'s tool test_missing_capability, which requires the sampling capability',
  },
  'sep-2575-missing-capability-http-400': {
    status: 'FAILURE',
    why: 'the status of the -32021 answer that only test_missing_capability provokes',
  },
  'sep-2575-http-server-no-independent-requests-on-stream': {
    status: 'FAILURE',
    why: 'needs the suite\'s tool test_streaming_elicitation; answers here are never streams',
  },
  'sep-2575-server-no-log-without-loglevel': {
    status: 'FAILURE',
    why: 'needs the suite\'s tool test_logging_tool; the server sends no log notifications at all',
  },
  'sep-2575-server-declares-prompts-in-discover': {
    status: 'FAILURE',
    why: 'prompts/list is answered with an empty list, while the capabilities declare tools only',
  },
  // No subscriptions/listen stream: the endpoint is stateless, keeps no streams, declares no
  // listChanged or subscribe capability, and the suite skips these as not applicable.
  'sep-2575-server-sends-subscription-ack': { status: 'SKIPPED', why: 'no subscription stream' },
  'sep-2575-server-tags-subscription-id': { status: 'SKIPPED', why: 'no subscription stream' },
  'sep-2575-server-honors-notification-filter': { status: 'SKIPPED', why: 'no subscription stream' },
  'sep-2575-server-sends-prompts-list-changed-on-subscription': {
    status: 'SKIPPED',
    why: 'no subscription stream, and prompts.listChanged is not declared',
  },
  'sep-2575-server-sends-tools-list-changed-on-subscription': {
    status: 'SKIPPED',
    why: 'no subscription stream; tools.listChanged is false (the tool list never changes)',
  },
};

let sandbox;
let serve;
let proxy;

// Runs the suite's command line with the Node 20 shim; answers its exit status and output.
async function conformance(args) {
  const require = createRequire(import.meta.url);
  const pkg = require.resolve('@modelcontextprotocol/conformance/package.json');
  const bin = path.join(path.dirname(pkg), 'dist', 'index.js');
  const child = spawn(process.execPath, ['--import', path.join(here, 'node20_shim.mjs'), bin, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const code = await within(new Promise((resolve) => child.once('exit', resolve)), 'conformance run', 120000);
  return { code, output };
}

// Every checks.json the suite wrote under `dir`.
function checksUnder(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) found.push(...checksUnder(p));
    else if (name === 'checks.json') found.push(JSON.parse(readFileSync(p, 'utf8')));
  }
  return found.flat();
}

before(async () => {
  if (skip) return;
  sandbox = await startSandbox();
  serve = await startServe(sandbox.baseURL);
  proxy = await startGate(new URL(serve.url).origin, { authorization: `Bearer ${sandbox.tokens.read_write}` });
});

after(async () => {
  await proxy?.stop();
  if (serve) {
    const { status, stderr } = await serve.stop();
    assert.deepEqual(status, { code: 0, signal: null }, stderr);
  }
  await sandbox?.stop();
});

test('the conformance suite\'s server-stateless scenario over HTTP', { skip }, async () => {
  const out = mkdtempSync(path.join(os.tmpdir(), 'quorvel-conformance-'));
  try {
    const run = await conformance([
      'server', '--url', `${proxy.url}/mcp`, '--scenario', 'server-stateless', '--spec-version', '2026-07-28',
      '--output-dir', out,
    ]);
    const checks = checksUnder(out);
    assert.ok(checks.length > 0, `the suite wrote no checks:\n${run.output}`);
    // A check the suite makes once per probe must end the same way every time.
    const byId = new Map();
    for (const check of checks) {
      const seen = byId.get(check.id) ?? { statuses: new Set(), messages: [] };
      seen.statuses.add(check.status);
      if (check.errorMessage) seen.messages.push(check.errorMessage);
      byId.set(check.id, seen);
    }
    const failures = [];
    for (const [id, { statuses, messages }] of byId) {
      const want = leftOut[id]?.status ?? 'SUCCESS';
      if (statuses.size !== 1 || !statuses.has(want)) {
        failures.push(`${id}: ${[...statuses].join(', ')}, want ${want} ${messages.join('; ')}`);
      }
    }
    for (const id of Object.keys(leftOut)) {
      if (!byId.has(id)) failures.push(`${id}: not reported any more`);
    }
    assert.deepEqual(failures, [], run.output);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
