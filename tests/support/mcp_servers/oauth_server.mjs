// A streamable-HTTP MCP server behind OAuth, for the client's sign-in tests: the SDK's bearer
// check in front of the endpoint "/mcp", its metadata and authorization-server routers, and an
// in-memory provider that approves every authorization at once.
//
//   node oauth_server.mjs <port>
//
// Prints "listening <port>" once ready. The control endpoint steers it:
//   POST /control  {"lifetime": <seconds> | null, "refuseRefresh": bool, "authorizeError": text,
//                   "revoke": true}
//     lifetime null: token answers carry no "expires_in"; revoke: the current access tokens stop
//     working (refresh tokens stay valid)
//   GET /control   what the endpoints received, in order
import { randomBytes } from 'node:crypto';

import express from 'express';
import { z } from 'zod';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { mcpAuthRouter, getOAuthProtectedResourceMetadataUrl } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { requireBearerAuth } from '@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js';
import { InvalidGrantError, InvalidTokenError } from '@modelcontextprotocol/sdk/server/auth/errors.js';

const port = Number(process.argv[2]);
const base = `http://127.0.0.1:${port}`;
const resourceUrl = new URL(`${base}/mcp`);

const settings = { lifetime: 3600, refuseRefresh: false, authorizeError: null };
const received = { registrations: [], authorizations: [], exchanges: [], refreshes: [], bearers: [] };

const clients = new Map();
const codes = new Map();
const accessTokens = new Map();
const refreshTokens = new Map();

const token = () => randomBytes(16).toString('hex');

function issueTokens(clientId, resource) {
    const access = token();
    const refresh = token();
    accessTokens.set(access, { clientId, resource, expiresAt: Math.floor(Date.now() / 1000) + 3600 });
    refreshTokens.set(refresh, { clientId, resource });
    const answer = { access_token: access, token_type: 'Bearer', refresh_token: refresh };
    if (settings.lifetime !== null) {
        answer.expires_in = settings.lifetime;
    }
    return answer;
}

const provider = {
    clientsStore: {
        getClient: async id => clients.get(id),
        registerClient: async client => {
            received.registrations.push(client);
            clients.set(client.client_id, client);
            return client;
        }
    },
    async authorize(client, params, res) {
        received.authorizations.push({
            clientId: client.client_id,
            redirectUri: params.redirectUri,
            resource: params.resource?.href ?? null,
            codeChallenge: params.codeChallenge,
            state: params.state ?? null,
            scopes: params.scopes ?? []
        });
        const target = new URL(params.redirectUri);
        if (settings.authorizeError) {
            target.searchParams.set('error', settings.authorizeError);
        } else {
            const code = token();
            codes.set(code, { clientId: client.client_id, params });
            target.searchParams.set('code', code);
        }
        if (params.state !== undefined) {
            target.searchParams.set('state', params.state);
        }
        res.redirect(302, target.href);
    },
    async challengeForAuthorizationCode(client, code) {
        const entry = codes.get(code);
        if (!entry || entry.clientId !== client.client_id) {
            throw new InvalidGrantError('Unknown authorization code');
        }
        return entry.params.codeChallenge;
    },
    async exchangeAuthorizationCode(client, code, verifier, redirectUri, resource) {
        const entry = codes.get(code);
        if (!entry || entry.clientId !== client.client_id) {
            throw new InvalidGrantError('Unknown authorization code');
        }
        codes.delete(code);
        received.exchanges.push({ redirectUri: redirectUri ?? null, resource: resource?.href ?? null });
        return issueTokens(client.client_id, resource?.href ?? resourceUrl.href);
    },
    async exchangeRefreshToken(client, refreshToken, scopes, resource) {
        received.refreshes.push({ refreshToken, resource: resource?.href ?? null });
        const entry = refreshTokens.get(refreshToken);
        if (settings.refuseRefresh || !entry || entry.clientId !== client.client_id) {
            throw new InvalidGrantError('Refresh refused');
        }
        refreshTokens.delete(refreshToken);
        return issueTokens(client.client_id, entry.resource);
    },
    async verifyAccessToken(accessToken) {
        received.bearers.push(accessToken);
        const entry = accessTokens.get(accessToken);
        if (!entry) {
            throw new InvalidTokenError('Unknown or revoked token');
        }
        return { token: accessToken, clientId: entry.clientId, scopes: [], expiresAt: entry.expiresAt,
                 resource: new URL(entry.resource) };
    }
};

const app = express();
app.use(mcpAuthRouter({
    provider,
    issuerUrl: new URL(base),
    resourceServerUrl: resourceUrl,
    authorizationOptions: { rateLimit: false },
    tokenOptions: { rateLimit: false },
    clientRegistrationOptions: { rateLimit: false },
    revocationOptions: { rateLimit: false }
}));

app.post('/control', express.json(), (req, res) => {
    const body = req.body ?? {};
    if ('lifetime' in body) settings.lifetime = body.lifetime;
    if ('refuseRefresh' in body) settings.refuseRefresh = Boolean(body.refuseRefresh);
    if ('authorizeError' in body) settings.authorizeError = body.authorizeError || null;
    if (body.revoke) accessTokens.clear();
    res.json(settings);
});
app.get('/control', (req, res) => res.json(received));

const bearer = requireBearerAuth({
    verifier: provider,
    resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(resourceUrl)
});

app.post('/mcp', bearer, express.json(), async (req, res) => {
    const server = new McpServer({ name: 'oauth-fixture', version: '1.0.0' });
    server.registerTool('whoami', { description: 'Names the client of the bearer token.' },
        async (extra) => ({ content: [{ type: 'text', text: extra.authInfo?.clientId ?? '' }] }));
    server.registerTool('search_pages', {
        description: 'Searches the pages of a space and answers the matching titles with links, '
            + 'newest first, one page of results at a time.',
        inputSchema: {
            query: z.string().describe('Words to look for.'),
            space: z.string().optional(),
            limit: z.number().int().optional(),
            cursor: z.string().optional()
        }
    }, async ({ query }) => ({ content: [{ type: 'text', text: `No pages match ${query}.` }] }));
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on('close', () => {
        transport.close();
        server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, req.body);
});
app.all('/mcp', bearer, (req, res) => res.status(405).set('Allow', 'POST').end());

const listener = app.listen(port, '127.0.0.1', () => {
    process.stdout.write(`listening ${listener.address().port}\n`);
});
