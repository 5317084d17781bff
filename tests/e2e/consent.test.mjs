// The question "may this page use the card reader?" on a real X display. A
// page decides when the question appears and can get the user to click just
// then; the question's buttons take no click in the first second it is on the
// screen. Reader calls run on the window's thread, so a slow read delays
// everything the window does: the click the user made meanwhile is handled
// late, and must still count as made in that first second.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeAll, openRfc6455 } from './lib/clients.mjs';
import { cardReply, startService } from './lib/service.mjs';
import { until } from './lib/wait.mjs';
import { allowButton, missingXTools, startXDisplay } from './lib/xdisplay.mjs';

// One card read: four reader calls of 375 ms.
const READ_MS = 1500;
const WAIT_MS = 20000;

const skip = missingXTools();

describe('the consent question on a real display', { skip: skip ?? false }, () => {
    let x;
    let service;

    before(async () => {
        x = await startXDisplay();
        service = await startService({
            reader: { delay_ms: String(READ_MS / 4) },
            // A real question: the display asks the user, nobody answers for them.
            env: { QT_QPA_PLATFORM: 'xcb', DISPLAY: x.display, TAVREL_AUTO_ANSWER: '' },
        });
    });

    after(async () => {
        await service?.stop();
        await x?.stop();
    });

    const settingsText = () => fs.readFileSync(path.join(service.dir, 'Tavrel.InI'), 'latin1');

    // The read that holds the window up starts as the question appears
    // (before the window could paint it), or once it has been painted.
    const cases = [
        { label: 'a read that starts with the question', page: 'https://lure-one.example.com', readAfterMs: 0 },
        { label: 'a read that starts once the question is painted', page: 'https://lure-two.example.com', readAfterMs: 200 },
    ];
    for (const { label, page: lure, readAfterMs } of cases) {
        test(`a click in the first second counts for nothing, even when ${label} holds the window up`, async (t) => {
            // On a loaded machine the click may come too late to prove
            // anything; then the attempt is wound up and made again with a
            // fresh origin.
            for (let attempt = 1; !(await clickEarly(t, lure.replace('.example', `-${attempt}.example`), readAfterMs)); attempt++)
                assert.ok(attempt < 3, 'three attempts in a row could not click within the first second');
        });
    }

    async function clickEarly(t, origin, readAfterMs) {
        const local = await openRfc6455(service.port, { label: 'local program' });
        const page = await openRfc6455(service.port, { label: 'page', origin });
        t.after(() => closeAll([local, page]));
        service.clearJournal();
        // The page is held: its question is up now. A card read keeps the
        // window's thread busy for 1.5 s.
        const shown = Date.now();
        const reading = sleep(readAfterMs).then(() => local.send('ReadCdr'));
        const [dialog] = await until('the question window', async () => {
            const windows = await x.visibleWindows('Tavrel');
            return windows.length ? windows : null;
        }, { everyMs: 20 });
        const spot = allowButton(await x.size(dialog));
        await reading;

        // Half a second after the question appeared, the user clicks where
        // "允许" is: the page got them to.
        await sleep(Math.max(0, shown + 500 - Date.now()));
        await x.click(dialog, spot.x, spot.y);
        if (Date.now() - shown >= 1000) {
            // Too late to prove anything, and late enough to have been taken
            // as the answer: then the question is gone already, and a second
            // click would find no window.
            await local.next(WAIT_MS);
            await service.waitForJournal('CloseComm');
            await sleep(1200);
            if ((await x.visibleWindows('Tavrel')).includes(dialog)) {
                // It may still go between the look and the click.
                await x.click(dialog, spot.x, spot.y).catch(() => {});
            }
            await until('the question to go', async () => (await x.visibleWindows('Tavrel')).length === 0, { everyMs: 20 });
            return false;
        }

        // The read ends and the window catches up with what happened meanwhile.
        assert.equal((await local.next(WAIT_MS)).text, cardReply());
        await service.waitForJournal('CloseComm');
        await sleep(500);
        assert.ok(!settingsText().includes(origin), `nothing stored:\n${settingsText()}`);
        assert.deepEqual(await x.visibleWindows('Tavrel'), [dialog], 'the question is still open');

        // The same spot, once the question has been on the screen a while,
        // is the user's answer: so the first click did hit "允许".
        await sleep(1200);
        await x.click(dialog, spot.x, spot.y);
        await until('the later click to be taken', () => settingsText().includes(`${origin}=allow`), { everyMs: 20 });
        service.clearJournal();
        local.send('ReadCdr');
        assert.equal((await page.next(WAIT_MS)).text, cardReply(), 'the page is admitted now');
        await service.waitForJournal('CloseComm');
        return true;
    }
});
