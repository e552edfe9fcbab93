// The peer of bench/peer_compare.sh: the same tool list as `quorvel mcp`, served by the official
// TypeScript MCP SDK as its documentation recommends (a fresh McpServer per HTTP request through
// createMcpHandler; serveStdio for standard input/output), making the same backend requests.
//
//   node server.mjs stdio TOOLS.json BACKEND TOKEN PLAN.json
//   node server.mjs http  TOOLS.json BACKEND PORT  PLAN.json
//
// TOOLS.json is `quorvel mcp`'s own tools/list result. PLAN.json names the backend GETs that
// quorvel makes: {"access": "/api/mcp/access/", "calls": {"<tool>": "/api/projects/?..."}}. Over
// HTTP every POST first asks the backend for the caller's access with the caller's token (as
// quorvel's hosted endpoint does); over stdio that check runs once at start. A tool in "calls"
// GETs its path and answers the page as quorvel's list tools do; any other tool answers an error.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { McpServer, createMcpHandler, fromJsonSchema } from '@modelcontextprotocol/server';
import { serveStdio } from '@modelcontextprotocol/server/stdio';
import { toNodeHandler } from '@modelcontextprotocol/node';

const [mode, toolsFile, backend, last, planFile] = process.argv.slice(2);
const tools = JSON.parse(readFileSync(toolsFile, 'utf8')).tools;
const plan = JSON.parse(readFileSync(planFile, 'utf8'));

// A GET that fails before any answer (a kept-alive connection the backend has since closed) is
// sent once more, as quorvel's client does.
async function backendGet(path, token) {
    const get = () => fetch(backend + path, { headers: { Authorization: `Bearer ${token}` } });
    const r = await get().catch(get);
    const body = await r.text();
    if (!r.ok) throw new Error(`backend answered ${r.status}`);
    return JSON.parse(body);
}

// `token(ctx)` is the backend token of the request or connection the instance serves.
function factory(token) {
    return (ctx) => {
        const server = new McpServer({ name: 'peer', version: '1.0.0' });
        for (const t of tools) {
            const config = {
                title: t.title,
                description: t.description,
                inputSchema: fromJsonSchema(t.inputSchema),
                annotations: t.annotations
            };
            if (t.outputSchema) config.outputSchema = fromJsonSchema(t.outputSchema);
            server.registerTool(t.name, config, async () => {
                const path = plan.calls[t.name];
                if (!path) return { isError: true, content: [{ type: 'text', text: 'not in the bench' }] };
                const page = await backendGet(path, token(ctx));
                const out = { results: page.results, count: page.count };
                if (page.next) out.next_cursor = Buffer.from(JSON.stringify({ p: 2 })).toString('base64url');
                return { content: [{ type: 'text', text: JSON.stringify(out) }], structuredContent: out };
            });
        }
        return server;
    };
}

if (mode === 'stdio') {
    const token = last;
    await backendGet(plan.access, token);
    await serveStdio(factory(() => token));
} else {
    // The access check hands the caller's token on as authInfo, which reaches the factory.
    const handler = toNodeHandler(createMcpHandler(factory((ctx) => ctx.authInfo.token)));
    createServer(async (req, res) => {
        const auth = req.headers.authorization ?? '';
        const token = auth.replace(/^Bearer /i, '');
        try {
            await backendGet(plan.access, token);
        } catch {
            res.writeHead(401).end();
            return;
        }
        req.auth = { token, clientId: 'bench', scopes: [] };
        await handler(req, res);
    }).listen(Number(last), '127.0.0.1', () => console.log('listening'));
}
