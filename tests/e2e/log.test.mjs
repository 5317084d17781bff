// The activity log is read by people on Chinese Windows tooling: GBK, CR LF,
// one time-stamped line per event, and in debug mode the exact reply sent.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeAll, expectEach, openRfc6455 } from './lib/clients.mjs';
import { cardReply, REPLY, startService } from './lib/service.mjs';

// The C locale's short date and long time, as the tests run the service under LANG=C.
const STAMP = /^\d{4}\/\d{1,2}\/\d{1,2}( \d{1,2}:\d{2}:\d{2})?$/;

function readLog(file) {
    if (!fs.existsSync(file)) return null;
    const bytes = fs.readFileSync(file);
    const text = new TextDecoder('gbk', { fatal: true }).decode(bytes);
    return { bytes, text };
}

// "<stamp>: <text>" lines; the stamp itself holds colons, so split on the first ": ".
function entries(text) {
    return text
        .split('\r\n')
        .filter((l) => l.length > 0)
        .map((line) => {
            const at = line.indexOf(': ');
            return { line, stamp: line.slice(0, at), text: line.slice(at + 2) };
        });
}

async function waitForEntry(file, wanted, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    for (let i = 0; i < 2000 && Date.now() < until; i++) {
        const log = readLog(file);
        if (log && entries(log.text).some((e) => e.text === wanted)) return log;
        await sleep(10);
    }
    const log = readLog(file);
    throw new Error(`log never got ${JSON.stringify(wanted)}; it holds ${JSON.stringify(log?.text ?? '(no file)')}`);
}

function assertWellFormed(log) {
    assert.ok(log.text.endsWith('\r\n'), 'the last line ends in CR LF');
    assert.ok(!/[^\r]\n/.test(log.text) && !/\r[^\n]/.test(log.text), `every line ends in CR LF: ${JSON.stringify(log.text)}`);
    for (const e of entries(log.text)) assert.match(e.stamp, STAMP, `time stamp of ${JSON.stringify(e.line)}`);
}

const modes = [
    { debug: '开', command: 'ReadCdr', reply: cardReply(), replyLogged: true },
    { debug: '开', command: 'status', reply: REPLY.reader, replyLogged: true },
    { debug: '关', command: 'ReadCdr', reply: cardReply(), replyLogged: false },
];

for (const { debug, command, reply, replyLogged } of modes) {
    test(`DebugMode=${debug}: ${command} is logged${replyLogged ? ' with its reply' : ', its reply is not'}`, async (t) => {
        const service = await startService({ settings: { DebugMode: debug } });
        t.after(() => service.stop());
        const a = await openRfc6455(service.port);
        const b = await openRfc6455(service.port);
        t.after(() => closeAll([a, b]));

        a.send(command);
        await expectEach([a, b], reply);
        let log = await waitForEntry(service.logFile, `读到命令:${command}`);
        if (replyLogged) {
            log = await waitForEntry(service.logFile, reply);
        } else {
            // A later command's line shows the earlier reply would have been written by now.
            b.send('status');
            await expectEach([a, b], REPLY.reader);
            log = await waitForEntry(service.logFile, '读到命令:status');
            assert.ok(!entries(log.text).some((e) => e.text === reply), `reply logged with debug off: ${log.text}`);
        }
        assertWellFormed(log);
    });
}

// The log stays open between lines; a log rotated, deleted or opened up to
// others while the service runs must still be noticed before the next
// command. The command after the change is written where the change allows
// (a report of it may race that command); the one after that, certainly.
const changes = [
    { name: 'rotated', change: (file) => fs.renameSync(file, `${file}.1`), kept: (file) => `${file}.1` },
    { name: 'deleted', change: (file) => fs.unlinkSync(file) },
    { name: 'opened up to others', change: (file) => fs.chmodSync(file, 0o644) },
];

for (const { name, change, kept } of changes) {
    test(`a log ${name} while the service runs is noticed by the next commands`, async (t) => {
        const service = await startService({ settings: { DebugMode: '开' } });
        t.after(() => service.stop());
        const a = await openRfc6455(service.port);
        t.after(() => closeAll([a]));

        a.send('status');
        await expectEach([a], REPLY.reader);
        await waitForEntry(service.logFile, REPLY.reader);
        change(service.logFile);
        for (const command of ['status', 'ReadCdr']) {
            a.send(command);
            await expectEach([a], command === 'status' ? REPLY.reader : cardReply());
        }

        const log = await waitForEntry(service.logFile, cardReply());
        assert.equal(fs.statSync(service.logFile).mode & 0o777, 0o600);
        const texts = entries(log.text).map((e) => e.text);
        assert.deepEqual(texts.slice(-2), ['读到命令:ReadCdr', cardReply()]);
        if (kept) {
            const older = entries(readLog(kept(service.logFile)).text).map((e) => e.text);
            assert.deepEqual(older.slice(0, 2), ['读到命令:status', REPLY.reader]);
        }
        assertWellFormed(log);
    });
}
