// The installed service as a user of the workstation runs it: started from
// /opt/tavrel, which belongs to root, by an account that cannot write there.
// scripts/check-package.sh runs this as such an account (HOME its own). The
// administrator's settings name an update server on TAVREL_CHECK_UPDATE_PORT,
// which serves the signed newer update in TAVREL_CHECK_UPDATE_DIR, and the
// publisher's key lies beside the program: only the program folder's
// ownership stands between the service and offering that update.
//
// A page of another site asks for the reader; the user allows it on a real
// X display. The answer must land in ~/.config/Tavrel/Tavrel.InI, created
// from the administrator's file, and the program folder must stay as it was.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { freePort } from '../e2e/lib/service.mjs';
import { until } from '../e2e/lib/wait.mjs';
import { allowButton, startXDisplay } from '../e2e/lib/xdisplay.mjs';

const PROGRAM_DIR = process.env.TAVREL_CHECK_PROGRAM_DIR ?? '/opt/tavrel';
const UPDATE_PORT = Number(process.env.TAVREL_CHECK_UPDATE_PORT);
const UPDATE_DIR = process.env.TAVREL_CHECK_UPDATE_DIR ?? '';
const ORIGIN = 'https://portal.example.com';
const WAIT_MS = 20000;
const home = os.homedir();
const userFile = path.join(home, '.config', 'Tavrel', 'Tavrel.InI');
const adminFile = path.join(PROGRAM_DIR, 'Tavrel.InI');

// A WebSocket client that states a page's origin, as a browser does; node's
// own WebSocket cannot. Text frames up to 64 KiB, which every reply is.
// Settles once the server has answered the handshake with 101: a client may
// send nothing before that.
function openPage(port, origin) {
    const sock = net.connect({ port, host: '127.0.0.1' });
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    let opened;
    const open = new Promise((resolve, reject) => (opened = { resolve, reject }));
    const messages = [];
    const waiters = [];
    sock.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        if (!upgraded) {
            const end = buffer.indexOf('\r\n\r\n');
            if (end < 0) return;
            const head = buffer.subarray(0, end).toString('latin1');
            if (!head.startsWith('HTTP/1.1 101 ')) {
                sock.destroy();
                return opened.reject(new Error(`the handshake was answered with ${JSON.stringify(head)}`));
            }
            upgraded = true;
            buffer = buffer.subarray(end + 4);
            opened.resolve(page);
        }
        while (buffer.length >= 2) {
            let length = buffer[1] & 0x7f;
            let offset = 2;
            if (length === 126) {
                if (buffer.length < 4) return;
                length = buffer.readUInt16BE(2);
                offset = 4;
            }
            if (buffer.length < offset + length) return;
            messages.push(buffer.subarray(offset, offset + length).toString('utf8'));
            buffer = buffer.subarray(offset + length);
            while (waiters.length && messages.length) waiters.shift()(messages.shift());
        }
    });
    sock.on('error', (error) => opened.reject(error));
    sock.on('close', () => opened.reject(new Error('the connection closed during the handshake')));
    setTimeout(() => opened.reject(new Error(`no handshake answer within ${WAIT_MS} ms`)), WAIT_MS).unref();
    sock.write(
        `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
            `Origin: ${origin}\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n` +
            'Sec-WebSocket-Version: 13\r\n\r\n',
    );
    const page = {
        send(text) {
            const payload = Buffer.from(text);
            const mask = crypto.randomBytes(4);
            const masked = payload.map((b, i) => b ^ mask[i % 4]);
            sock.write(Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]));
        },
        next(timeoutMs = WAIT_MS) {
            if (messages.length) return Promise.resolve(messages.shift());
            return new Promise((resolve, reject) => {
                const timer = setTimeout(() => reject(new Error(`no reply within ${timeoutMs} ms`)), timeoutMs);
                waiters.push((m) => {
                    clearTimeout(timer);
                    resolve(m);
                });
            });
        },
        close: () => sock.destroy(),
    };
    return open;
}

let x;
let service;
let output = '';
let updateServer;
const updateRequests = [];
let port;
let adminBefore;

before(async () => {
    assert.ok(UPDATE_PORT > 0, 'TAVREL_CHECK_UPDATE_PORT names the update server the settings point at');
    assert.ok(!fs.existsSync(userFile), `${userFile} is there before the service ran`);
    adminBefore = fs.readFileSync(adminFile);
    updateServer = http.createServer((req, res) => {
        updateRequests.push(req.url);
        const name = req.url.startsWith('/Update/Tavrel/') ? req.url.slice('/Update/Tavrel/'.length) : '';
        const file = path.join(UPDATE_DIR, name);
        if (/^[A-Za-z0-9._+-]+$/.test(name) && fs.existsSync(file)) res.writeHead(200).end(fs.readFileSync(file));
        else res.writeHead(404).end();
    });
    await new Promise((resolve) => updateServer.listen(UPDATE_PORT, '127.0.0.1', resolve));

    x = await startXDisplay();
    port = await freePort();
    const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-run-'));
    service = spawn(path.join(PROGRAM_DIR, 'Tavrel'), [], {
        cwd: home,
        env: {
            HOME: home,
            PATH: process.env.PATH,
            LANG: 'C.UTF-8',
            DISPLAY: x.display,
            QT_QPA_PLATFORM: 'xcb',
            XDG_RUNTIME_DIR: runtimeDir,
            TAVREL_PORT: String(port),
            TAVREL_UPDATE_DELAY_MS: '200',
        },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    service.stdout.on('data', (c) => (output += c));
    service.stderr.on('data', (c) => (output += c));
    await until(() => `the service to listen on ${port}; it said:\n${output}`, () => output.includes('listening on'));
});

after(async () => {
    if (service && service.exitCode === null) {
        const gone = new Promise((resolve) => service.once('exit', resolve));
        service.kill('SIGTERM');
        await gone;
    }
    await x?.stop();
    updateServer?.close();
    if (output) console.log(`-- the service said:\n${output}`);
});

test("the user's answer goes to ~/.config/Tavrel, created from the administrator's file", async () => {
    const page = await openPage(port, ORIGIN);
    try {
        page.send('status');
        const [dialog] = await until('the question', async () => {
            const windows = await x.visibleWindows('Tavrel');
            return windows.length ? windows : null;
        });
        // Its buttons take no click until it has been on screen for a second,
        // which a loaded machine may make later than it looks: the click is
        // repeated while the question is still up.
        await sleep(1300);
        const spot = allowButton(await x.size(dialog));
        for (let attempt = 0; attempt < 10; ++attempt) {
            if (!(await x.visibleWindows('Tavrel')).includes(dialog)) break;
            await x.click(dialog, spot.x, spot.y);
            await sleep(1000);
        }
        assert.equal(await page.next(), '{"code":"4","status":"成功连接身份证验证器"}');
    } finally {
        page.close();
    }
    const text = await until(`${userFile} to be written`, () =>
        fs.existsSync(userFile) ? fs.readFileSync(userFile, 'latin1') : null,
    );
    assert.match(text, new RegExp(`^${ORIGIN}=allow\\r?$`, 'm'));
    assert.ok(text.startsWith(adminBefore.toString('latin1')), `not a copy of ${adminFile}:\n${text}`);
    assert.deepEqual(fs.readFileSync(adminFile), adminBefore, `${adminFile} changed`);
});

test('no update is offered where the program folder is not the user\'s', async () => {
    // The start-up check and the first delayed one (200 ms) are long past;
    // the question above is answered and gone, so any window is the offer.
    await sleep(1500);
    assert.deepEqual(await x.visibleWindows('Tavrel'), [], 'a window of the service is up: the update was offered');
    const downloads = updateRequests.filter((url) => url !== '/Update/Tavrel/Tavrel.inf');
    assert.deepEqual(downloads, [], 'the service fetched the update');
    assert.ok(!fs.existsSync(path.join(PROGRAM_DIR, 'Tavrel.update')), 'an update was staged');
});
