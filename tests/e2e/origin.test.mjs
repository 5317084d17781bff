// Which web pages may use the reader. Every reply carries a card holder's
// data and goes to every connection, so only pages from this workstation (and
// local programs) are served at once; any other origin needs the user's
// permission, kept in section [AllowedOrigins] of Tavrel.InI. Here nobody is
// there to give it: an origin without a decision must get nothing and drive
// nothing. "null" is such an origin too: a file page states it, but so does a
// sandboxed frame any web site can embed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeAll, expectEach, openHixie76, openRfc6455 } from './lib/clients.mjs';
import { OTHER_UID, startOtherUserClient, whyNoOtherUser } from './lib/other_user.mjs';
import { cardReply, REPLY, startService } from './lib/service.mjs';

const ALLOWED = 'https://portal.example.com';
const DENIED = 'https://evil.example.com';
const kinds = [
    { name: 'RFC 6455', open: openRfc6455 },
    { name: 'Hixie-76', open: openHixie76 },
];

describe('who may use the card reader', () => {
    let service;

    before(async () => {
        service = await startService({ allowedOrigins: { [ALLOWED]: 'allow', [DENIED]: 'deny' } });
    });

    after(async () => {
        await service?.stop();
    });

    const served = [
        { origin: null, why: 'no Origin: a program on this workstation' },
        { origin: 'http://localhost:8080', why: 'a page served on this workstation' },
        { origin: 'https://[::1]', why: 'a page served on this workstation over IPv6' },
        { origin: 'HTTP://127.0.0.1:3000', why: 'scheme and host in capitals' },
        { origin: ALLOWED, why: 'stored as allow' },
        { origin: 'HTTPS://Portal.Example.com:443', why: 'stored as allow, written differently' },
    ];
    for (const { name, open } of kinds) {
        for (const { origin, why } of served) {
            test(`${name} from ${origin ?? '(none)'} is served: ${why}`, async (t) => {
                const client = await open(service.port, { label: `${name} ${origin}`, origin });
                t.after(() => closeAll([client]));
                client.send('ReadCdr');
                await expectEach([client], cardReply());
            });
        }
    }

    // The page is closed, its own command is not carried out and another
    // page's card read does not reach it; the admitted page sees nothing but
    // its own replies.
    const shutOut = [
        { origin: DENIED, why: 'stored as deny' },
        { origin: 'https://unknown.example.com', why: 'no decision, and no user here to allow it' },
        { origin: 'http://localhost.evil.com', why: 'a look-alike of localhost without a decision' },
        { origin: 'http://localhost/', why: 'not an origin at all' },
        { origin: 'null', why: 'a file page or a sandboxed frame, and no user here to allow it' },
    ];
    for (const { name, open } of kinds) {
        for (const { origin, why } of shutOut) {
            test(`${name} from ${origin} gets nothing: ${why}`, async (t) => {
                const admitted = await openRfc6455(service.port, { label: 'admitted page' });
                const stranger = await open(service.port, { label: `${name} ${origin}`, origin });
                t.after(() => closeAll([admitted, stranger]));
                service.clearJournal();

                stranger.send('ReadCdr');
                admitted.send('ReadCdr');
                await expectEach([admitted], cardReply());
                // The stranger's command, sent first, would have been answered by now.
                admitted.send('status');
                await expectEach([admitted], REPLY.reader);
                const reads = service.journalLines().filter((line) => line === 'ReadBaseMsg');
                assert.equal(reads.length, 1, `one card read only: ${JSON.stringify(service.journalLines())}`);

                const how = await stranger.closed;
                if (open === openRfc6455) assert.equal(how.code, 1008, 'closed as a policy violation');
                await assert.rejects(stranger.next(100), /no message left/);
            });
        }
    }
});

// Shut out from every kind of client: closed without a reply.
async function expectShutOut(service, origin) {
    for (const { name, open } of kinds) {
        const client = await open(service.port, { label: `${name} ${origin}`, origin });
        client.send('ReadCdr');
        const how = await client.closed;
        if (open === openRfc6455) assert.equal(how.code, 1008, `${name}: closed as a policy violation`);
        await assert.rejects(client.next(100), /no message left/);
    }
}

async function expectServed(service, origin) {
    for (const { name, open } of kinds) {
        const client = await open(service.port, { label: `${name} ${origin}`, origin });
        try {
            client.send('ReadCdr');
            await expectEach([client], cardReply());
        } finally {
            await closeAll([client]);
        }
    }
}

describe('"null" decided by hand in the file', () => {
    for (const [value, outcome] of [['allow', expectServed], ['deny', expectShutOut]]) {
        test(`null=${value}`, async (t) => {
            const service = await startService({ allowedOrigins: { null: value } });
            t.after(() => service.stop());
            await outcome(service, 'null');
        });
    }
});

// TAVREL_AUTO_ANSWER stands in for a user in tests; nobody chose its answers,
// so they must not end up in the file as the user's decision.
describe('fixed answers hold for the run only', () => {
    const origins = ['https://new.example.com', 'null'];
    for (const [answer, outcome] of [['allow', expectServed], ['deny', expectShutOut]]) {
        test(`TAVREL_AUTO_ANSWER=${answer}`, async (t) => {
            const service = await startService({ env: { TAVREL_AUTO_ANSWER: answer } });
            t.after(() => service.stop());
            const before = fs.readFileSync(path.join(service.dir, 'Tavrel.InI'));
            for (const origin of origins) {
                await outcome(service, origin);
                // Decided once, not asked again for the next connection.
                await outcome(service, origin);
            }
            for (const origin of origins) {
                const asked = service.output().split('\n').filter((line) => line.includes(`是否允许 ${origin} `));
                assert.equal(asked.length, 1, `asked once about ${origin}: ${service.output()}`);
            }
            assert.deepEqual(fs.readFileSync(path.join(service.dir, 'Tavrel.InI')), before, 'Tavrel.InI unchanged');
        });
    }
});

// Loopback is shared by every account of the workstation, and a browser runs
// as its user: a program of another account is shut out whatever it states,
// before it can send a command or hear a reply, while the user's own page
// reads a card.
describe('another account on this workstation', () => {
    const noOtherUser = whyNoOtherUser();
    let service;

    before(async () => {
        service = await startService({ allowedOrigins: { [ALLOWED]: 'allow' } });
    });

    after(async () => {
        await service?.stop();
    });

    const strangers = [
        { kind: 'rfc6455', origin: '', why: 'no Origin, as a local program' },
        { kind: 'rfc6455', origin: 'http://localhost:8080', why: 'a page served on this workstation', host: '::1' },
        { kind: 'rfc6455', origin: ALLOWED, why: 'an origin stored as allow' },
        { kind: 'hixie76', origin: 'http://127.0.0.1:8080', why: 'a page served on this workstation' },
    ];
    for (const { kind, origin, why, host = '127.0.0.1' } of strangers) {
        test(`${kind} on ${host} from ${origin || '(none)'} is refused: ${why}`, { skip: noOtherUser ?? false }, async (t) => {
            const stranger = startOtherUserClient(service.port, { kind, origin, host });
            t.after(() => stranger.kill());
            assert.equal((await stranger.next()).event, 'connected');
            // Its first news decides: the end of the connection, or the
            // handshake's answer when it was let in.
            const first = await stranger.next();

            const ours = await openRfc6455(service.port, { label: 'our page' });
            t.after(() => closeAll([ours]));
            service.clearJournal();
            ours.send('ReadCdr');
            await expectEach([ours], cardReply());
            ours.send('status');
            await expectEach([ours], REPLY.reader);

            const events = await stranger.finished;
            assert.ok(['closed', 'error'].includes(first.event), `refused before anything was sent: ${JSON.stringify(events)}`);
            assert.ok(!events.some((e) => e.event === 'data'), `received nothing: ${JSON.stringify(events)}`);
            assert.equal(events.at(-1).event, 'closed');
            const reads = service.journalLines().filter((line) => line === 'ReadBaseMsg');
            assert.equal(reads.length, 1, `our read only: ${JSON.stringify(service.journalLines())}`);
        });
    }

    test('the refusal is reported once, without who it was', { skip: noOtherUser ?? false }, async (t) => {
        for (let i = 0; i < 2; i++) {
            const stranger = startOtherUserClient(service.port);
            t.after(() => stranger.kill());
            assert.equal((await stranger.finished).at(-1).event, 'closed');
        }
        const lines = service.output().split('\n').filter((line) => line.includes('another user'));
        assert.equal(lines.length, 1, service.output());
        assert.ok(!lines[0].includes(String(OTHER_UID)), lines[0]);
    });
});
