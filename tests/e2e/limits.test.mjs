// A client that sends more than 64 KiB in one message is dropped; the others
// are not disturbed, and a message of exactly 64 KiB is still a command.
import assert from 'node:assert/strict';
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
