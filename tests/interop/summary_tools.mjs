// The summary tools against a seeded sandbox, for tests that hold a connected MCP client.
import assert from 'node:assert/strict';

import { ok } from './tool_results.mjs';

// A seeded client has open and overdue tasks, both money values and recent diary entries on any
// day the sandbox starts; its first project has overdue and recently completed tasks.
export async function checkSummaries(client) {
  const summary = await ok(client, 'quorvel_client_summary', { client_id: 1 });
  assert.equal(summary.client.id, 1);
  assert.ok(summary.metrics.open_tasks > 0);
  assert.ok(summary.metrics.overdue_tasks > 0);
  for (const value of [summary.metrics.accepted_value, summary.metrics.invoiced_outstanding]) {
    assert.match(value.amount, /^[1-9][0-9]*\.[0-9]{2}$/);
    assert.equal(value.currency, 'GBP');
  }
  assert.ok(summary.recent_diary.length > 0);
  for (const entry of summary.recent_diary) {
    assert.deepEqual(entry.client, { id: 1, name: summary.client.name });
  }

  const project = await ok(client, 'quorvel_project_summary', { project_id: 1 });
  assert.equal(project.project.id, 1);
  assert.ok(project.quote_items.every((item) => typeof item.value.amount === 'string'));
  assert.ok(project.tasks.overdue > 0);
  assert.ok(project.tasks.completed_in_window > 0);
}
