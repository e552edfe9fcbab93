// A stand-in for the person at the browser that an OAuth client opens: it loads the
// authorization page, reads its form, presses the button labelled Allow (or Deny) and follows
// the redirect back to the client, as a browser does. It runs no scripts and keeps no cookies:
// the sandbox's consent page needs neither.
//
//   node stand_in_browser.mjs --press Allow|Deny --log FILE URL
//
// Each step is one JSON line in FILE: what was loaded, its status, the page's heading and
// paragraphs, the button pressed, and where the redirect went (its path only: the query of a
// redirect back to the client holds the code, which is written nowhere). Every request has a
// time limit, so the stand-in ends by itself.
import { appendFileSync } from 'node:fs';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i === -1 ? undefined : args[i + 1];
};
const press = option('--press') ?? 'Allow';
const logFile = option('--log');
const start = args.at(-1);

const note = (record) => {
  if (logFile) appendFileSync(logFile, `${JSON.stringify(record)}\n`);
};

const decode = (text) =>
  text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
const attribute = (tag, name) => {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return m ? decode(m[1]) : undefined;
};
const plain = (html) => decode(html.replace(/<[^>]*>/g, '')).trim();

async function load(url, init = {}) {
  return fetch(url, { ...init, redirect: 'manual', signal: AbortSignal.timeout(10000) });
}

// Follows redirects as a browser does, at most five; notes each answer.
async function follow(response, from) {
  let res = response;
  let url = from;
  for (let hops = 0; hops < 5 && res.status >= 300 && res.status < 400; hops++) {
    url = new URL(res.headers.get('location'), url);
    await res.body?.cancel();
    res = await load(url);
    note({ step: 'redirected', path: url.pathname, local: url.hostname, status: res.status });
  }
  return res;
}

try {
  let url = new URL(start);
  const first = await load(url);
  const html = await first.text();
  const heading = /<h1>([\s\S]*?)<\/h1>/.exec(html);
  const paragraphs = [...html.matchAll(/<p>([\s\S]*?)<\/p>/g)].map((m) => plain(m[1]));
  note({ step: 'loaded', path: url.pathname, status: first.status, heading: heading && plain(heading[1]), paragraphs });
  const formTag = /<form\b[^>]*>/.exec(html);
  if (!formTag) {
    note({ step: 'no form to answer' });
    process.exit(1);
  }
  const formHTML = html.slice(formTag.index, html.indexOf('</form>', formTag.index));
  const fields = new URLSearchParams();
  for (const m of formHTML.matchAll(/<input\b[^>]*>/g)) {
    if (attribute(m[0], 'type') === 'hidden') fields.append(attribute(m[0], 'name'), attribute(m[0], 'value') ?? '');
  }
  const button = [...formHTML.matchAll(/<button\b([^>]*)>([\s\S]*?)<\/button>/g)].find((m) => plain(m[2]) === press);
  if (!button) {
    note({ step: `no button labelled ${press}` });
    process.exit(1);
  }
  fields.append(attribute(button[0], 'name'), attribute(button[0], 'value') ?? '');
  const action = new URL(attribute(formTag[0], 'action') ?? url.href, url);
  note({ step: 'pressed', button: press, path: action.pathname });
  const answered = await load(action, {
    method: (attribute(formTag[0], 'method') ?? 'get').toUpperCase(),
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: fields,
  });
  const last = await follow(answered, action);
  await last.body?.cancel();
  note({ step: 'done', status: last.status });
} catch (err) {
  note({ step: 'failed', error: String(err) });
  process.exit(1);
}
