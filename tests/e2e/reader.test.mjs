// What the browser is told for each state of the reader, and which reader
// calls the service makes to find out.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { closeAll, expectEach, openHixie76, openRfc6455 } from './lib/clients.mjs';
import { cardReply, DEFAULT_CARD, REPLY, startService } from './lib/service.mjs';

const OTHER_CARD = {
    name: '欧阳志远',
    sex: '男',
    folk: '蒙古',
    birthday: '20011231',
    addr: '演示自治区示例市样例新城区测试东路8号院3栋2单元501室',
    id: '000000200112310017',
    issue: '示例市公安局样例新城分局',
    begin: '20190101',
    end: '长期',
};

const situations = [
    {
        name: 'reader present, card on it',
        reader: {},
        replies: { status: REPLY.reader, ReadCdr: cardReply(DEFAULT_CARD) },
    },
    {
        name: 'a card with long and unusual fields',
        reader: {},
        card: OTHER_CARD,
        replies: { ReadCdr: cardReply(OTHER_CARD) },
    },
    {
        name: 'no card on the reader',
        reader: { card: '0' },
        replies: { status: REPLY.reader, ReadCdr: REPLY.noCard },
    },
    {
        name: 'card there but reading it fails',
        reader: { read: '0' },
        replies: { status: REPLY.reader, ReadCdr: REPLY.noCard },
    },
    {
        name: 'reader only on COM2 while USB is configured',
        reader: { ports: '2' },
        replies: { status: REPLY.noReader, ReadCdr: REPLY.noReader },
        // The USB port is tried; a port that never opened is not closed.
        journal: {
            status: (lines) => assert.ok(lines.includes('InitComm 1001'), `journal: ${JSON.stringify(lines)}`),
            ReadCdr: (lines) => {
                assert.ok(lines.includes('InitComm 1001'), `journal: ${JSON.stringify(lines)}`);
                assert.ok(!lines.includes('CloseComm'), `CloseComm after a failed open: ${JSON.stringify(lines)}`);
            },
        },
    },
];

for (const s of situations) {
    describe(s.name, () => {
        for (const [command, reply] of Object.entries(s.replies)) {
            test(`${command} is answered ${reply.slice(0, 12)}…`, async (t) => {
                const service = await startService({ reader: s.reader, card: s.card });
                t.after(() => service.stop());
                const clients = [await openRfc6455(service.port), await openHixie76(service.port)];
                t.after(() => closeAll(clients));
                clients[0].send(command);
                await expectEach(clients, reply);
                s.journal?.[command]?.(service.journalLines());
            });
        }
    });
}

test('every ReadCdr reads the card again rather than repeating an earlier reply', async (t) => {
    const service = await startService();
    t.after(() => service.stop());
    const c = await openRfc6455(service.port);
    t.after(() => closeAll([c]));
    for (let i = 0; i < 3; i++) {
        service.clearJournal();
        c.send('ReadCdr');
        await expectEach([c], cardReply());
        assert.ok(service.journalLines().includes('ReadBaseMsg'), `read ${i}: ${JSON.stringify(service.journalLines())}`);
    }
});
