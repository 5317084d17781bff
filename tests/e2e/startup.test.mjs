// How the program starts: bound to its reader library, one copy per session,
// silent until a reader model is chosen, and still running when its port is
// taken.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeAll, openRfc6455 } from './lib/clients.mjs';
import { REPLY, freePort, startService, tavrelBin } from './lib/service.mjs';
import { until } from './lib/wait.mjs';

// Runs a copy of the program from a fresh folder, with or without the reader
// library. It has a session of its own (runtime folder) unless `env` says otherwise.
function spawnCopy({ withLibrary, env = {} }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-start-'));
    const runtimeDir = path.join(dir, 'run');
    fs.mkdirSync(runtimeDir, { mode: 0o700 });
    const bin = tavrelBin();
    const program = path.join(dir, 'Tavrel');
    fs.copyFileSync(bin, program);
    fs.chmodSync(program, 0o755);
    if (withLibrary) fs.copyFileSync(path.join(path.dirname(bin), 'libsdtapi.so'), path.join(dir, 'libsdtapi.so'));
    const child = spawn(program, [], {
        cwd: dir,
        env: {
            ...process.env,
            QT_QPA_PLATFORM: 'offscreen',
            XDG_STATE_HOME: path.join(dir, 'state'),
            XDG_RUNTIME_DIR: runtimeDir,
            ...env,
        },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (c) => (output += c));
    child.stderr.on('data', (c) => (output += c));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    return {
        child,
        exited,
        output: () => output,
        cleanup: () => fs.rmSync(dir, { recursive: true, force: true }),
    };
}

test('without the reader library beside it the program does not start', async () => {
    const run = spawnCopy({ withLibrary: false, env: { TAVREL_PORT: String(await freePort()) } });
    try {
        const timer = setTimeout(() => run.child.kill('SIGKILL'), 20000);
        const { code } = await run.exited;
        clearTimeout(timer);
        assert.notEqual(code, 0);
        assert.match(run.output(), /libsdtapi\.so/);
    } finally {
        run.cleanup();
    }
});

test('with the initial settings commands are logged but neither read nor answered', async () => {
    const service = await startService({ settings: { IDDeviceType: null, IDConnectType: null, DebugMode: null } });
    const client = await openRfc6455(service.port);
    try {
        client.send('status');
        client.send('ReadCdr');
        await until(
            'both command lines in the log',
            () => {
                if (!fs.existsSync(service.logFile)) return false;
                const text = new TextDecoder('gbk').decode(fs.readFileSync(service.logFile));
                return text.includes(': 读到命令:status\r\n') && text.includes(': 读到命令:ReadCdr\r\n');
            },
            { everyMs: 10 },
        );
        // A reply would have been broadcast before the next command was taken;
        // give it a moment to arrive all the same.
        await sleep(300);
        assert.deepEqual(service.journalLines(), []);
        await assert.rejects(client.next(200));
    } finally {
        await closeAll([client]);
        await service.stop();
    }
});

test('a port already in use leaves the program running and says why', async () => {
    const blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
    const port = blocker.address().port;
    const run = spawnCopy({ withLibrary: true, env: { TAVREL_PORT: String(port) } });
    try {
        // The whole line: standard error may arrive in more than one piece.
        await until('the message on standard error', () => /not listening[^\n]*\n/.test(run.output()), { everyMs: 10 });
        assert.match(run.output(), new RegExp(String(port)));
        await sleep(200);
        assert.equal(run.child.exitCode, null, 'the program must keep running');
    } finally {
        run.child.kill('SIGTERM');
        await run.exited;
        blocker.close();
        run.cleanup();
    }
});

test('a second copy in the same session shows its message and ends; the first keeps serving', async () => {
    const first = await startService();
    // The message box is answered at once (it has only OK) and its text goes
    // to standard error.
    const second = spawnCopy({
        withLibrary: true,
        env: {
            XDG_RUNTIME_DIR: first.runtimeDir,
            TAVREL_PORT: String(await freePort()),
            TAVREL_AUTO_ANSWER: 'dismiss',
        },
    });
    const client = await openRfc6455(first.port);
    try {
        const timer = setTimeout(() => second.child.kill('SIGKILL'), 20000);
        const { code, signal } = await second.exited;
        clearTimeout(timer);
        assert.deepEqual({ code, signal }, { code: 0, signal: null });
        assert.match(second.output(), /提示! 程序已经运行, 按确定关闭此窗口!/);
        assert.doesNotMatch(second.output(), /listening/);

        client.send('status');
        assert.equal((await client.next()).text, REPLY.reader);
        assert.doesNotMatch(first.output(), /程序已经运行/);
    } finally {
        await closeAll([client]);
        await first.stop();
        second.cleanup();
    }
});

test('copies in different sessions run side by side', async () => {
    const first = await startService();
    const second = await startService();
    const clients = [await openRfc6455(first.port), await openRfc6455(second.port)];
    try {
        for (const client of clients) {
            client.send('status');
            assert.equal((await client.next()).text, REPLY.reader);
        }
    } finally {
        await closeAll(clients);
        await first.stop();
        await second.stop();
    }
});
