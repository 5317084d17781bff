// A client that sends more than 64 KiB in one message is dropped; the others
// are not disturbed, and a message of exactly 64 KiB is still a command. A
// client that makes the service queue more than it reads is dropped too.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import { describe, test } from 'node:test';
import { closeAll, expectEach, openHixie76, openRfc6455 } from './lib/clients.mjs';
import { REPLY, startService } from './lib/service.mjs';

const LIMIT = 64 * 1024;
const padded = (size) => 'status' + 'x'.repeat(size - 'status'.length);

const oversized = [
    { name: 'RFC 6455, one frame', open: openRfc6455, send: (c) => c.send(padded(LIMIT + 1)), code: 1009 },
    {
        name: 'RFC 6455, split over three frames',
        open: openRfc6455,
        send: (c) => {
            const text = padded(LIMIT + 1);
            c.sendFragmented([text.slice(0, 30000), text.slice(30000, 60000), text.slice(60000)]);
        },
        code: 1009,
    },
    { name: 'Hixie-76', open: openHixie76, send: (c) => c.send(padded(LIMIT + 1)) },
    {
        // The end marker never comes: the service must not keep buffering.
        name: 'Hixie-76, unterminated frame',
        open: openHixie76,
        send: (c) => c.sendRaw(Buffer.concat([Buffer.from([0x00]), Buffer.alloc(LIMIT + 1, 0x61)])),
    },
];

describe('a message over 64 KiB closes its connection only', () => {
    for (const { name, open, send, code } of oversized) {
        test(name, async (t) => {
            const service = await startService();
            t.after(() => service.stop());
            const big = await open(service.port, { label: 'oversized sender' });
            const rfc = await openRfc6455(service.port, { label: 'rfc6455 bystander' });
            const hixie = await openHixie76(service.port, { label: 'hixie76 bystander' });
            t.after(() => closeAll([big, rfc, hixie]));

            send(big);
            const how = await big.closed;
            if (code !== undefined) assert.equal(how.code, code, 'close code for a message too big');

            for (const [sender, command] of [[rfc, 'status'], [hixie, 'status']]) {
                sender.send(command);
                await expectEach([rfc, hixie], REPLY.reader);
            }
        });
    }
});

const fitting = [
    { name: 'RFC 6455', open: openRfc6455 },
    { name: 'Hixie-76', open: openHixie76 },
];

describe('a message of exactly 64 KiB is still answered', () => {
    for (const { name, open } of fitting) {
        test(name, async (t) => {
            const service = await startService();
            t.after(() => service.stop());
            const sender = await open(service.port, { label: `${name} sender` });
            const other = await openRfc6455(service.port, { label: 'rfc6455 bystander' });
            t.after(() => closeAll([sender, other]));
            sender.send(padded(LIMIT));
            await expectEach([sender, other], REPLY.reader);
        });
    }
});

// The service's resident memory, in bytes.
function residentBytes(pid) {
    const match = /^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    assert.ok(match, `no VmRSS for ${pid}`);
    return Number(match[1]) * 1024;
}

// Completes an RFC 6455 handshake on a raw socket and hands it over.
function rawRfc6455(port) {
    return new Promise((resolve, reject) => {
        const sock = net.connect({ port, host: '127.0.0.1' });
        let head = Buffer.alloc(0);
        const onData = (chunk) => {
            head = Buffer.concat([head, chunk]);
            if (!head.includes('\r\n\r\n')) return;
            sock.off('data', onData);
            if (!head.toString('latin1').startsWith('HTTP/1.1 101 ')) reject(new Error(`handshake answered ${head.toString('latin1')}`));
            else resolve(sock);
        };
        sock.on('data', onData);
        sock.once('error', reject);
        sock.once('connect', () =>
            sock.write(
                'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                    `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
            ),
        );
    });
}

// Every ping is answered with a pong the service queues for the client; one
// that pings and never reads used to grow the service by what it sent.
test('a client that pings and never reads is dropped, and the service stays small', async (t) => {
    const service = await startService();
    t.after(() => service.stop());
    const bystander = await openRfc6455(service.port, { label: 'rfc6455 bystander' });
    t.after(() => closeAll([bystander]));
    const pinger = await rawRfc6455(service.port);
    t.after(() => pinger.destroy());
    pinger.pause(); // reads nothing more: the pongs pile up in the kernel, then in the service
    const closed = new Promise((resolve) => pinger.once('close', resolve));
    pinger.on('error', () => {});
    let ended = false;
    closed.then(() => (ended = true));

    const before = residentBytes(service.pid);
    // A masked ping with the largest control payload; a zero mask keeps it readable.
    const ping = Buffer.concat([Buffer.from([0x89, 0x80 | 125, 0, 0, 0, 0]), Buffer.alloc(125, 0x70)]);
    const burst = Buffer.concat(Array(512).fill(ping));
    const giveUpAfter = 256 * 1024 * 1024;
    let sent = 0;
    let peak = before;
    while (!ended && sent < giveUpAfter) {
        if (!pinger.write(burst)) await Promise.race([new Promise((r) => pinger.once('drain', r)), closed]);
        sent += burst.length;
        if (sent % (8 * burst.length) === 0) peak = Math.max(peak, residentBytes(service.pid));
    }
    peak = Math.max(peak, residentBytes(service.pid));
    const grown = peak - before;
    assert.ok(ended, `still connected after ${sent} bytes of pings; the service grew by ${grown} bytes`);
    assert.ok(grown < 32 * 1024 * 1024, `the service grew by ${grown} bytes while ${sent} bytes of pings arrived`);

    bystander.send('status');
    await expectEach([bystander], REPLY.reader);
});
