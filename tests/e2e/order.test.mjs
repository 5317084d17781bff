// Commands are answered one after the other in the order they came in, even
// when the reader is slow and a second browser asks in the middle of a read.
import { test } from 'node:test';
import { closeAll, expectEach, openHixie76, openRfc6455 } from './lib/clients.mjs';
import { cardReply, REPLY, startService } from './lib/service.mjs';

test('a status asked during a slow read is answered after the read', async (t) => {
    const service = await startService({ reader: { delay_ms: '1500' } });
    t.after(() => service.stop());
    const reading = await openRfc6455(service.port, { label: 'reading client' });
    const asking = await openRfc6455(service.port, { label: 'asking client' });
    const old = await openHixie76(service.port, { label: 'hixie76 bystander' });
    const all = [reading, asking, old];
    t.after(() => closeAll(all));

    reading.send('ReadCdr');
    // The reader has been opened for the read: the service is now busy with it.
    await service.waitForJournal('InitComm 1001');
    asking.send('status');

    await expectEach(all, cardReply());
    await expectEach(all, REPLY.reader);
});

test('commands queued on one connection during a read are all answered, in order', async (t) => {
    const service = await startService({ reader: { delay_ms: '200' } });
    t.after(() => service.stop());
    const a = await openRfc6455(service.port, { label: 'A' });
    const b = await openHixie76(service.port, { label: 'B (hixie76)' });
    t.after(() => closeAll([a, b]));

    a.send('ReadCdr');
    await service.waitForJournal('InitComm 1001');
    // Two commands in one TCP segment's worth of time, behind a running read.
    b.send('status');
    b.send('ReadCdr');
    for (const reply of [cardReply(), REPLY.reader, cardReply()]) {
        await expectEach([a, b], reply);
    }
});
