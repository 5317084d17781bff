// The automatic update against an update server of the test's own: a running
// copy upgrades itself to a newer build (the same program with marker bytes
// appended, published as 1.0.0.8) and is serving again on its port by itself;
// a connection that breaks during the download is reported once and the
// service goes on; an installation killed half-way is undone by the next
// start of the service.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { closeAll, openRfc6455 } from './lib/clients.mjs';
import { REPLY, startService, tavrelBin } from './lib/service.mjs';
import { until } from './lib/wait.mjs';

const binDir = path.dirname(tavrelBin());
const publishTool = path.join(binDir, 'tavrel-publish');
const installer = path.join(binDir, 'tavrel-installer');
const MARKER = Buffer.from('\n-- newer build 1.0.0.8 marker --\n');

function publish(folder, version, secretKey) {
    execFileSync(publishTool, ['sign', '--key', secretKey, '--version', version, folder], { stdio: 'ignore' });
}

// A folder with a key pair and a published update of the program itself
// (and of `more` files, { name: bytes }).
function makeRelease(program = Buffer.concat([fs.readFileSync(tavrelBin()), MARKER]), more = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-release-'));
    const secretKey = path.join(dir, 'secret.key');
    const publicKey = path.join(dir, 'public.key');
    execFileSync(publishTool, ['keygen', secretKey, publicKey], { stdio: 'ignore' });
    const folder = path.join(dir, 'Tavrel');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'Tavrel'), program);
    for (const [name, bytes] of Object.entries(more)) fs.writeFileSync(path.join(folder, name), bytes);
    publish(folder, '1.0.0.8', secretKey);
    return { dir, folder, publicKey, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Serves the release under /Update/Tavrel/. `onFile` may take over a response.
async function serve(folder, onFile = () => false) {
    const requests = [];
    const server = http.createServer((request, response) => {
        requests.push(request.url);
        const name = request.url.startsWith('/Update/Tavrel/') ? request.url.slice('/Update/Tavrel/'.length) : '';
        const file = path.join(folder, name);
        if (!/^[A-Za-z0-9._+-]+$/.test(name) || !fs.existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        const body = fs.readFileSync(file);
        if (onFile(name, body, request, response)) return;
        response.writeHead(200, { 'Content-Length': body.length }).end(body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}

// Installing and starting again take a while on a loaded machine.
const SLOW = { timeoutMs: 40000 };

function updateSettings(server, release, env = {}) {
    return {
        sections: { Update: { Server: server.url } },
        files: { 'tavrel-installer': installer, 'update.pub': fs.readFileSync(release.publicKey) },
        env: { TAVREL_AUTO_ANSWER: 'allow', TAVREL_UPDATE_DELAY_MS: '300', ...env },
    };
}

// Serves the release until its program was fetched once; from then on there
// is no update, so a restarted copy does not take it again.
function serveOnce(folder) {
    let delivered = false;
    return serve(folder, (name, body, request, response) => {
        if (name === 'Tavrel.inf' && delivered) {
            response.writeHead(404).end();
            return true;
        }
        if (name === 'Tavrel') delivered = true;
        return false;
    });
}

function installerLogOf(service) {
    const file = path.join(service.dir, 'tavrel-installer.log');
    return () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
}

// The process the installer started last, from its log.
function lastStarted(log) {
    const all = [...log.matchAll(/as process (\d+)\n/g)];
    return all.length ? Number(all[all.length - 1][1]) : 0;
}

// Whether a process runs the program file `file`.
function running(file) {
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            if (fs.readlinkSync(`/proc/${entry}/exe`) === file) return true;
        } catch {
            // gone meanwhile, or another user's
        }
    }
    return false;
}

async function stopProcess(pid) {
    if (!pid) return;
    try {
        process.kill(pid, 'SIGTERM');
    } catch {
        return;
    }
    await until(
        `process ${pid} to end`,
        () => {
            try {
                process.kill(pid, 0);
                return false;
            } catch {
                return true;
            }
        },
        { timeoutMs: 10000 },
    );
}

// One case: a release of `program` and `more` files, its server (`serving`
// may take over responses) and a service set to take the update. `body`
// gets them and `later(fn)` to add clean-up; afterwards everything is
// stopped and removed, whatever happened.
async function withUpdate({ program, more, serving = serveOnce, env = {} }, body) {
    const release = makeRelease(program, more);
    const server = await serving(release.folder);
    const service = await startService(updateSettings(server, release, env));
    const cleanups = [];
    try {
        await body({ release, server, service, installerLog: installerLogOf(service), later: (fn) => cleanups.push(fn) });
    } finally {
        for (const fn of cleanups.reverse()) await fn();
        await server.close();
        await service.stop();
        release.cleanup();
    }
}

// The copy that took the update ends by itself, cleanly, to let the installer in.
async function assertEndsByItself(service) {
    const exit = await Promise.race([service.exited, sleep(30000, null, { ref: false })]);
    assert.deepEqual(exit, { code: 0, signal: null }, `the old copy must end by itself; output:\n${service.output()}`);
}

// A new connection on `port` gets the reader's status.
async function assertServing(port) {
    const client = await openRfc6455(port);
    try {
        client.send('status');
        assert.equal((await client.next()).text, REPLY.reader);
    } finally {
        await closeAll([client]);
    }
}

test('a newer version is offered, installed by the installer and serving again', () =>
    withUpdate({}, async ({ service, installerLog, later }) => {
        await assertEndsByItself(service);
        assert.match(service.output(), /软件更新 发现新版本 1\.0\.0\.8, 是否现在升级\? 是/);

        await until(() => `the installer's success; log:\n${installerLog()}`, () => /installed and listening/.test(installerLog()), SLOW);
        const newPid = lastStarted(installerLog());
        later(() => stopProcess(newPid));
        assert.ok(newPid > 0, installerLog());

        const program = fs.readFileSync(path.join(service.dir, 'Tavrel'));
        assert.ok(program.subarray(program.length - MARKER.length).equals(MARKER), 'the new program is in place');
        assert.ok(fs.existsSync(path.join(service.dir, 'Tavrel.previous', 'Tavrel')), 'the previous program is kept');
        assert.ok(!fs.existsSync(path.join(service.dir, 'Tavrel.update')), 'nothing is left staged');

        await assertServing(service.port);
    }));

test('a new version that never listens is rolled back and the previous one serves again', () =>
    withUpdate(
        // Signed and well-formed, but a program that never opens the port.
        { program: Buffer.from('#!/bin/sh\nexec sleep 120\n'), env: { TAVREL_INSTALL_LISTEN_TIMEOUT_MS: '1500' } },
        async ({ service, installerLog, later }) => {
            await until(() => `the roll-back; log:\n${installerLog()}`, () => /the previous version listens again/.test(installerLog()), SLOW);
            const restartedPid = lastStarted(installerLog());
            later(() => stopProcess(restartedPid));
            assert.ok(restartedPid > 0 && restartedPid !== service.pid, installerLog());
            assert.ok(fs.readFileSync(path.join(service.dir, 'Tavrel')).equals(fs.readFileSync(tavrelBin())), 'the previous program is back');

            await assertServing(service.port);
        },
    ));

test('a connection broken during the download is reported once and the service goes on', () =>
    withUpdate(
        {
            serving: (folder) =>
                serve(folder, (name, body, request, response) => {
                    if (name !== 'Tavrel') return false;
                    // Announce it all, send half, then cut the connection.
                    response.writeHead(200, { 'Content-Length': body.length });
                    response.write(body.subarray(0, body.length >> 1), () => setTimeout(() => request.socket.destroy(), 50));
                    return true;
                }),
        },
        async ({ server, service, later }) => {
            const client = await openRfc6455(service.port);
            later(() => closeAll([client]));
            await until('the connection-lost message', () => /网络连接中断, 更新未完成。/.test(service.output()), SLOW);
            // Give a wrongly repeated check time to show itself.
            await sleep(1500);
            assert.equal(service.output().match(/网络连接中断/g).length, 1);
            assert.equal(server.requests.filter((url) => url.endsWith('/Tavrel')).length, 1);
            assert.ok(!fs.existsSync(path.join(service.dir, 'Tavrel.update')), 'the staging folder is cleaned up');
            assert.equal(fs.statSync(path.join(service.dir, 'Tavrel')).size, fs.statSync(tavrelBin()).size);

            client.send('status');
            assert.equal((await client.next()).text, REPLY.reader);
        },
    ));

test('an installation killed between two renames is undone when the service starts again', () => {
    const library = fs.readFileSync(path.join(binDir, 'libsdtapi.so'));
    return withUpdate(
        // The installer dies, as in a crash, right after the program file is in place.
        { more: { 'libsdtapi.so': Buffer.concat([library, MARKER]) }, env: { TAVREL_INSTALL_CRASH_AFTER_RENAMES: '1' } },
        async ({ service: first, installerLog, later }) => {
            const file = (name) => fs.readFileSync(path.join(first.dir, name));
            await assertEndsByItself(first);
            await until(() => `the first rename; log:\n${installerLog()}`, () => /replaced Tavrel\n/.test(installerLog()), SLOW);
            await until('the installer to die', () => !running(path.join(first.dir, 'tavrel-installer')), SLOW);
            const program = file('Tavrel');
            assert.ok(program.subarray(program.length - MARKER.length).equals(MARKER), 'the new program is in place');
            assert.ok(file('libsdtapi.so').equals(library), 'the old library is still there: a mix');
            assert.ok(fs.existsSync(path.join(first.dir, 'Tavrel.swap-journal')));

            // The new program starts from the mix, puts the old files back and
            // starts again from the old program file.
            const second = await startService({ dir: first.dir });
            later(() => second.stop());
            assert.ok(file('Tavrel').equals(fs.readFileSync(tavrelBin())), 'the previous program is back');
            assert.ok(file('libsdtapi.so').equals(library));
            assert.ok(!fs.existsSync(path.join(first.dir, 'Tavrel.swap-journal')), 'the journal is gone');
            assert.match(second.output(), /was undone; the previous files are back/);
            assert.equal(fs.readlinkSync(`/proc/${second.pid}/exe`), path.join(first.dir, 'Tavrel'));

            await assertServing(second.port);
        },
    );
});
