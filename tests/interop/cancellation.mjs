// The cancellation check shared by the stdio and HTTP suites: a call held at the gate is
// cancelled by the client, the cancellation reaches its backend request, and the next call on
// the same connection is served.
import assert from 'node:assert/strict';

import { sandboxUsers, within } from './processes.mjs';

// `client` holds the read-write token and reaches the sandbox through `gate` (startGate).
export async function checkCancellation(client, gate) {
  const hold = gate.hold('/api/users/me/');
  const controller = new AbortController();
  const call = client.callTool({ name: 'quorvel_whoami', arguments: {} }, { signal: controller.signal });
  call.catch(() => {});
  await within(hold.arrived, 'the held backend request');
  controller.abort('test');
  await assert.rejects(call);
  await within(hold.abandoned, 'the backend request ending after the cancellation');
  const again = await client.callTool({ name: 'quorvel_whoami', arguments: {} });
  assert.deepEqual(again.structuredContent, sandboxUsers.read_write);
}
