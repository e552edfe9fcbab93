// Overdue tasks, the recent diary and the resources against a seeded sandbox, for tests that
// hold a connected MCP client.
import assert from 'node:assert/strict';

import { ResourceNotFoundError } from '@modelcontextprotocol/client';

import { ok } from './tool_results.mjs';

// The seeded village hall project (3, for Hollis Parish Council) has a snagging list with more
// overdue tasks than one page holds, on any day the sandbox starts.
export async function checkOverdueTasks(client) {
  const seen = [];
  let cursor;
  let total;
  let calls = 0;
  do {
    const args = { project_id: 3, limit: 10, ...(cursor ? { cursor } : {}) };
    const page = await ok(client, 'quorvel_tasks_overdue', args);
    total ??= page.total_overdue;
    assert.equal(page.total_overdue, total, 'the batch size stays the same while paging');
    seen.push(...page.tasks);
    cursor = page.next_cursor;
    calls += 1;
  } while (cursor && calls < 20);
  assert.equal(cursor, undefined, 'paging ends');
  assert.ok(calls >= 3, `${calls} pages`);
  assert.equal(seen.length, total);
  assert.equal(new Set(seen.map((task) => task.id)).size, seen.length, 'no task twice');
  for (let i = 1; i < seen.length; i++) {
    assert.ok(seen[i - 1].days_overdue >= seen[i].days_overdue, 'most overdue first');
  }
  for (const task of seen) {
    assert.ok(task.days_overdue >= 1);
    assert.equal(task.project.id, 3);
    assert.deepEqual(task.client, { id: 3, name: 'Hollis Parish Council' });
  }
}

// The diary of the seeded first client over the last week, newest first.
export async function checkRecentDiary(client) {
  const { entries } = await ok(client, 'quorvel_diary_recent', { client_id: 1 });
  assert.ok(entries.length > 0);
  for (const entry of entries) {
    assert.deepEqual(entry.client, { id: 1, name: 'Northwind Estates Ltd' });
  }
  for (let i = 1; i < entries.length; i++) assert.ok(entries[i - 1].start >= entries[i].start);
}

// The resource templates, one read of each, and the not-found error of the client's era.
export async function checkResources(client) {
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), [
    'quorvel://clients/{id}', 'quorvel://projects/{id}', 'quorvel://diary/recent{?days,cursor}',
  ]);

  const read = async (uri) => {
    const { contents } = await client.readResource({ uri });
    assert.equal(contents.length, 1);
    assert.equal(contents[0].uri, uri);
    assert.equal(contents[0].mimeType, 'application/json');
    return JSON.parse(contents[0].text);
  };
  assert.equal((await read('quorvel://clients/1')).name, 'Northwind Estates Ltd');
  const project = await read('quorvel://projects/3');
  assert.equal(project.project.id, 3);
  assert.ok(project.quote_items.length > 0);
  assert.ok(project.tasks.length > 25);
  const diary = await read('quorvel://diary/recent?days=10');
  assert.ok(diary.entries.length > 0);

  // The client recognises the not-found answer of either era (-32002 before the stateless
  // revision, -32602 on it) as the same error.
  await assert.rejects(client.readResource({ uri: 'quorvel://clients/0' }), (err) => {
    assert.ok(err instanceof ResourceNotFoundError, `${err}`);
    assert.equal(err.message, 'Resource not found');
    assert.equal(err.uri, 'quorvel://clients/0');
    return true;
  });
}
