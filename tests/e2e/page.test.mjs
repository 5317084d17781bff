// The built-in page, driven the way a person would: a real browser loads it
// from the service, clicks its buttons and reads what it shows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { closeAll, openRfc6455 } from './lib/clients.mjs';
import { DEFAULT_CARD, REPLY, startService } from './lib/service.mjs';

const WAIT_MS = 20000;

describe('the built-in page', () => {
    let service;
    let browser;
    let page;
    let socketOpened;
    // What the page's own security policy stopped: it must let the page work.
    const refusedByPolicy = [];

    before(async () => {
        service = await startService();
        browser = await launchBrowser({ args: ['--disable-quic'] });
        page = await browser.context.newPage();
        page.on('console', (message) => {
            if (/Content Security Policy/i.test(message.text())) refusedByPolicy.push(message.text());
        });
        // The page's own WebSocket must be up before a click can be sent on it.
        socketOpened = page.waitForEvent('websocket', { timeout: WAIT_MS });
        const response = await page.goto(`http://127.0.0.1:${service.port}/`, { timeout: WAIT_MS });
        assert.equal(response.status(), 200);
        await socketOpened;
    });

    after(async () => {
        await browser?.close();
        await service?.stop();
    });

    test('ReadCdr shows the name from the card', async () => {
        await page.click('#btn-readcdr', { timeout: WAIT_MS });
        await page.waitForFunction(
            (name) => document.querySelector('#field-name')?.textContent.trim() === name || document.querySelector('#field-name')?.value === name,
            DEFAULT_CARD.name,
            { timeout: WAIT_MS },
        );
    });

    test('status shows the reader reply', async () => {
        await page.click('#btn-status', { timeout: WAIT_MS });
        await page.waitForFunction((text) => document.querySelector('#reply')?.textContent.includes(text), '成功连接身份证验证器', {
            timeout: WAIT_MS,
        });
    });

    test('the page keeps to its own script and the service', async () => {
        assert.deepEqual(refusedByPolicy, []);
        // Another page cannot frame it: a lured click would read a card.
        const framing = await browser.context.newPage();
        try {
            await framing.setContent(`<iframe src="http://127.0.0.1:${service.port}/"></iframe>`);
            const frame = await framing.waitForSelector('iframe', { timeout: WAIT_MS });
            await framing.waitForTimeout(500);
            const inner = await frame.contentFrame();
            const buttons = inner ? await inner.$$('#btn-readcdr') : [];
            assert.equal(buttons.length, 0, 'the page showed inside another page');
        } finally {
            await framing.close();
        }
    });

    test('a reply asked for by another client shows on the page too', async () => {
        const other = await openRfc6455(service.port, { label: 'other client' });
        try {
            await page.evaluate(() => {
                document.querySelector('#reply').textContent = '';
            });
            other.send('status');
            assert.equal((await other.next()).text, REPLY.reader);
            await page.waitForFunction((text) => document.querySelector('#reply')?.textContent.includes(text), '成功连接身份证验证器', {
                timeout: WAIT_MS,
            });
        } finally {
            await closeAll([other]);
        }
    });
});
