// A page served from another address reaches the service only when the
// administrator allowed its origin: browsers keep pages on public addresses
// away from this workstation's loopback unless a managed policy names them.
// The page is the documentation's sample page, served over https from
// loopback under a made-up name and declared public to the browser, so the
// browser gates it as it would a page from the internet. (An http page on a
// public address is refused with the policy too: only secure pages get the
// exemption.)
//
// The browser reads its policies from /etc/chromium/policies/managed only, so
// this test writes our policy file there for real (through tavrel-admin) and
// removes it afterwards. It needs root, and stays away from a workstation
// where our policy file is already in place.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { CHROMIUM, launchBrowser } from './lib/browser.mjs';
import { DEFAULT_CARD, startService } from './lib/service.mjs';

const ADMIN = process.env.TAVREL_ADMIN_BIN;
const SAMPLE_PAGE = fileURLToPath(new URL('../../docs/sample/reader-page.html', import.meta.url));
const PAGE_HOST = 'portal.test';
// A certificate for PAGE_HOST, made once for this test; the browser is told
// to accept it.
const CERTIFICATE = {
    cert: fs.readFileSync(new URL('./fixtures/portal-test-cert.pem', import.meta.url)),
    key: fs.readFileSync(new URL('./fixtures/portal-test-key.pem', import.meta.url)),
};
const BLOCKED = 'ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS';
const POLICY_FOLDERS = ['/etc/chromium/policies/managed', '/etc/opt/chrome/policies/managed', '/etc/opt/edge/policies/managed'];
const POLICY_FILE = 'tavrel-loopback.json';
const WAIT_MS = 20000;

function whySkip() {
    if (process.getuid?.() !== 0) return 'needs root: the browser reads managed policies from /etc only';
    if (!ADMIN || !fs.existsSync(ADMIN)) return 'TAVREL_ADMIN_BIN is not set to a built tavrel-admin';
    if (!fs.existsSync(CHROMIUM)) return `${CHROMIUM} is missing: apt-get install chromium (or set CHROMIUM_BIN)`;
    const ours = POLICY_FOLDERS.map((folder) => path.join(folder, POLICY_FILE)).find((file) => fs.existsSync(file));
    if (ours) return `${ours} exists: this workstation's own policy is left alone`;
    return false;
}

// Serves the sample page, and nothing else, on a free loopback port.
async function servePage() {
    const page = fs.readFileSync(SAMPLE_PAGE);
    const server = https.createServer(CERTIFICATE, (request, response) => {
        if (new URL(request.url, 'http://x').pathname !== '/') {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return server;
}

// The page's server counts as a public address; the service's port stays
// loopback.
function launchGatingBrowser(pagePort) {
    return launchBrowser({
        ignoreHTTPSErrors: true,
        args: [`--host-resolver-rules=MAP ${PAGE_HOST} 127.0.0.1`, `--ip-address-space-overrides=127.0.0.1:${pagePort}=public`],
    });
}

function admin(...args) {
    const result = spawnSync(ADMIN, args, { encoding: 'utf8', timeout: WAIT_MS });
    assert.equal(result.status, 0, `tavrel-admin ${args.join(' ')} failed: ${result.stderr}`);
    return result.stdout;
}

// The folders tavrel-admin would create, outermost first, so they can go again.
function missingFolders() {
    const missing = new Set();
    for (const folder of POLICY_FOLDERS) {
        for (let at = folder; at !== '/' && !fs.existsSync(at); at = path.dirname(at)) missing.add(at);
    }
    return [...missing].sort((a, b) => a.length - b.length);
}

const skip = whySkip();

describe('a page on a public address and the browser policy', { skip }, () => {
    let pageServer;
    let service;
    let origin;
    let pageUrl;
    let createdFolders = [];

    before(async () => {
        pageServer = await servePage();
        const pagePort = pageServer.address().port;
        origin = `https://${PAGE_HOST}:${pagePort}`;
        // The service admits the page from the start: whatever stops it is
        // the browser.
        service = await startService({ allowedOrigins: { [origin]: 'allow' } });
        pageUrl = `${origin}/?port=${service.port}`;
        createdFolders = missingFolders();
    });

    after(async () => {
        try {
            if (service) admin('--root', '/', '--program-folder', service.dir, 'remove', origin);
        } finally {
            for (const folder of POLICY_FOLDERS) fs.rmSync(path.join(folder, POLICY_FILE), { force: true });
            for (const folder of createdFolders.reverse()) {
                try {
                    fs.rmdirSync(folder);
                } catch {
                    // Not empty: something else was put there meanwhile.
                }
            }
            await service?.stop();
            await new Promise((resolve) => pageServer?.close(resolve));
        }
    });

    // The page, and what its console said about connections.
    async function openPage(pagePort) {
        const browser = await launchGatingBrowser(pagePort);
        const page = await browser.context.newPage();
        const said = [];
        page.on('console', (message) => said.push(message.text()));
        await page.goto(pageUrl, { timeout: WAIT_MS });
        return { browser, page, said };
    }

    test('without the policy the browser does not let the page connect', async () => {
        const { browser, page, said } = await openPage(pageServer.address().port);
        try {
            // The first try has failed and the page waits to try again.
            await page.waitForFunction(() => document.querySelector('#connection').dataset.state === 'closed', null, {
                timeout: WAIT_MS,
            });
            assert.equal(await page.textContent('#reader-status'), 'unknown');
            // Stopped by the browser, not by the service (which admits the origin).
            assert.ok(
                said.some((line) => line.includes(BLOCKED)),
                `the browser did not say it blocked the connection: ${JSON.stringify(said)}`,
            );
        } finally {
            await browser.close();
        }
    });

    test('with the origin allowed by tavrel-admin the page reads the card', async () => {
        const output = admin('--root', '/', '--program-folder', service.dir, 'allow', origin);
        assert.match(output, /Browser policies list 1 origin/);
        const policy = JSON.parse(fs.readFileSync(path.join(POLICY_FOLDERS[0], POLICY_FILE), 'utf8'));
        assert.deepEqual(policy.LoopbackNetworkAllowedForUrls, [origin]);

        const { browser, page, said } = await openPage(pageServer.address().port);
        try {
            await page.waitForFunction(() => document.querySelector('#reader-status').textContent === '成功连接身份证验证器', null, {
                timeout: WAIT_MS,
            });
            await page.click('#read', { timeout: WAIT_MS });
            await page.waitForFunction((name) => document.querySelector('#field-name').textContent === name, DEFAULT_CARD.name, {
                timeout: WAIT_MS,
            });
            assert.equal(await page.textContent('#field-id'), DEFAULT_CARD.id);
            assert.ok(!said.some((line) => line.includes(BLOCKED)), JSON.stringify(said));
        } finally {
            await browser.close();
        }
    });
});
