// The search tools of a connected quorvel server against a sandbox, shared by the stdio and the
// HTTP tests: quorvel_search finds a client by its name, and the search and fetch pair
// round-trips a client and a quote from name to id to record. `origin` is the scheme, host and
// port of the backend the server talks to; links into the web app begin with it.
import assert from 'node:assert/strict';

import { failed, ok } from './tool_results.mjs';

// search then fetch of the record `id` of `type`, found by `query`; answers fetch's output.
async function roundTrip(client, origin, type, id, query) {
  const { results } = await ok(client, 'search', { query });
  const hit = results.find((r) => r.id === `${type}:${id}`);
  assert.ok(hit, `search ${JSON.stringify(query)} finds ${type}:${id} in ${JSON.stringify(results)}`);
  const link = `${origin}/${type}s/${id}/`;
  assert.equal(hit.url, link);
  const fetched = await ok(client, 'fetch', { id: hit.id });
  assert.equal(fetched.id, hit.id);
  assert.equal(fetched.url, link);
  assert.deepEqual(fetched.metadata, { entity_type: type, id });
  return fetched;
}

export async function checkSearchTools(client, origin) {
  const { results: clients } = await ok(client, 'quorvel_clients_list', { rows: 1, ordering: 'name' });
  const wanted = clients[0];

  const found = await ok(client, 'quorvel_search', { query: wanted.name, limit: 100 });
  assert.equal(found.truncated, false);
  assert.deepEqual(
    found.results.filter((r) => r.entity_type === 'client' && r.id === wanted.id),
    [{ entity_type: 'client', id: wanted.id, name: wanted.name, url: `${origin}/clients/${wanted.id}/` }],
  );
  const record = await ok(client, 'quorvel_clients_get', { id: wanted.id });
  const fetchedClient = await roundTrip(client, origin, 'client', wanted.id, wanted.name);
  assert.deepEqual(JSON.parse(fetchedClient.text), record);
  assert.equal(fetchedClient.title, wanted.name);

  // A quote lives in the projects collection but has a page of its own in the web app.
  const { results: quotes } = await ok(client, 'quorvel_quotes_list', { rows: 1, phase: 'quotes' });
  const quote = quotes[0];
  const fetchedQuote = await roundTrip(client, origin, 'quote', quote.id, quote.reference);
  assert.equal(fetchedQuote.title, `${quote.reference} ${quote.name}`);
  assert.equal(JSON.parse(fetchedQuote.text).id, quote.id);

  assert.deepEqual(await failed(client, 'quorvel_search', { query: 'ab' }), {
    code: 'validation',
    message: 'query must be at least 3 characters',
  });
  assert.deepEqual(await failed(client, 'fetch', { id: 'supplier:1' }), {
    code: 'usage',
    message: 'unknown type "supplier"; one of client, contact, project, quote, user',
  });
  const missing = await failed(client, 'fetch', { id: 'client:987654' });
  assert.equal(missing.code, 'not_found');
  assert.equal(missing.status, 404);
}
