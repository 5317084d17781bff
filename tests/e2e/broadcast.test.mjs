// Browsers old and new share one service: whatever one of them asks, all of
// them are told, and they all get the very same bytes.
import { after, before, describe, test } from 'node:test';
import { closeAll, expectEach, hixieAnswer, openHixie76, openRfc6455 } from './lib/clients.mjs';
import { cardReply, DEFAULT_CARD, REPLY, startService } from './lib/service.mjs';
import assert from 'node:assert/strict';

describe('replies go to every connected client', () => {
    let service;
    let rfcA;
    let rfcB;
    let hixie;
    let all;

    before(async () => {
        service = await startService();
        rfcA = await openRfc6455(service.port, { label: 'rfc6455 A (127.0.0.1)' });
        rfcB = await openRfc6455(service.port, { label: 'rfc6455 B (::1)', host: '::1' });
        hixie = await openHixie76(service.port, { label: 'hixie76' });
        all = [rfcA, rfcB, hixie];
    });

    after(async () => {
        await closeAll(all || []);
        await service?.stop();
    });

    const commands = [
        { from: 'rfc6455 A', send: 'status', reply: REPLY.reader },
        { from: 'rfc6455 B', send: 'ReadCdr', reply: cardReply(DEFAULT_CARD) },
        { from: 'hixie76', send: 'status', reply: REPLY.reader },
        { from: 'hixie76', send: 'ReadCdr', reply: cardReply(DEFAULT_CARD) },
        // Commands go by prefix: anything after the word is ignored.
        { from: 'rfc6455 A', send: 'statusX', reply: REPLY.reader },
        { from: 'rfc6455 B', send: 'ReadCdr?now=1', reply: cardReply(DEFAULT_CARD) },
    ];
    for (const { from, send, reply } of commands) {
        test(`${JSON.stringify(send)} from ${from} reaches all three`, async () => {
            const sender = all.find((c) => c.label.startsWith(from));
            sender.send(send);
            await expectEach(all, reply);
        });
    }

    // Nothing comes back for these; the following "status" must then be the
    // next thing every client sees, so a stray reply shows up as a mismatch.
    const ignored = [' status', 'Status', 'STATUS', 'statu', 'readcdr', 'Readcdr', 'ReadCd', 'eadCdr', ''];
    for (const text of ignored) {
        test(`${JSON.stringify(text)} gets no reply`, async () => {
            rfcA.send(text);
            hixie.send(text);
            rfcB.send('status');
            await expectEach(all, REPLY.reader);
        });
    }

    // Last in this group: it ends the service the others ran against.
    test('SIGTERM with clients connected exits cleanly and drops them', { timeout: 30000 }, async () => {
        assert.deepEqual(await service.stop(), { code: 0, signal: null });
        await Promise.all(all.map((c) => c.closed));
    });
});

test('the Hixie-76 answer computation matches the worked example of the protocol', () => {
    const answer = hixieAnswer('18x 6]8vM;54 *(5:  {   U1]8  z [  8', '1_ tx7X d  <  nw  334J702) 7]o}` 0', Buffer.from('Tm[K T2u', 'latin1'));
    assert.equal(answer.toString('latin1'), 'fQJ,fN/4F4!~K~MH');
});
