// Installed for every user: the program folder belongs to root, the user runs
// the service from it with no tray on the desktop. Settings go to the user's
// own file, the in-app update stays off, and "--settings" and "--quit" reach
// the copy that runs.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DEFAULT_READER, encodeGbk, freePort, tavrelBin } from './lib/service.mjs';
import { OTHER_UID, whyNoOtherUser } from './lib/other_user.mjs';
import { until } from './lib/wait.mjs';
import { missingXTools, startXDisplay } from './lib/xdisplay.mjs';

const skip = missingXTools() ?? whyNoOtherUser();
// A program started through setpriv on a real display takes its time.
const SLOW = { timeoutMs: 30000 };

describe('a program folder the user may not write, on a desktop without a tray', { skip: skip ?? false }, () => {
    let x;
    let dir;
    let env;
    let service;
    let output = '';
    const programFolder = () => path.join(dir, 'opt');
    const sharedFile = () => path.join(programFolder(), 'Tavrel.InI');
    const userFile = () => path.join(dir, 'home', 'config', 'Tavrel', 'Tavrel.InI');
    // No DebugMode: the dialog shows its default, and saving adds the key.
    const shared = encodeGbk('; for every user\r\n[System]\r\nIDDeviceType=OstrelKvo80\r\nIDConnectType=USB\r\n');

    // The program as the test's unprivileged user, in the same session.
    const asUser = (args) => [`--reuid=${OTHER_UID}`, `--regid=${OTHER_UID}`, '--clear-groups', path.join(programFolder(), 'Tavrel'), ...args];
    const runOnce = (args) =>
        new Promise((resolve) => {
            execFile('setpriv', asUser(args), { env, cwd: '/', timeout: 60000 }, (error, stdout, stderr) =>
                resolve({ code: error ? error.code : 0, stderr }),
            );
        });

    before(async () => {
        x = await startXDisplay();
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-shared-'));
        fs.chmodSync(dir, 0o755);
        // Root's folder, readable by everyone, writable by nobody else.
        fs.mkdirSync(programFolder(), { mode: 0o755 });
        const bin = tavrelBin();
        fs.copyFileSync(bin, path.join(programFolder(), 'Tavrel'));
        fs.chmodSync(path.join(programFolder(), 'Tavrel'), 0o755);
        fs.copyFileSync(path.join(path.dirname(bin), 'libsdtapi.so'), path.join(programFolder(), 'libsdtapi.so'));
        fs.chmodSync(path.join(programFolder(), 'libsdtapi.so'), 0o644);
        fs.writeFileSync(sharedFile(), shared, { mode: 0o644 });
        const sim = path.join(programFolder(), 'sim.ini');
        fs.writeFileSync(sim, `[reader]\r\n${Object.entries(DEFAULT_READER).map(([k, v]) => `${k}=${v}`).join('\r\n')}\r\n`, { mode: 0o644 });
        // The user's own folders.
        for (const sub of ['home', 'run']) {
            fs.mkdirSync(path.join(dir, sub), { mode: 0o700 });
            fs.chownSync(path.join(dir, sub), OTHER_UID, OTHER_UID);
        }
        env = {
            ...process.env,
            LANG: 'C',
            LC_ALL: 'C',
            QT_QPA_PLATFORM: 'xcb',
            DISPLAY: x.display,
            // The dialog waits for a real click.
            TAVREL_AUTO_ANSWER: '',
            TAVREL_PORT: String(await freePort()),
            TAVREL_UPDATE_DELAY_MS: '1',
            SDTAPI_SIM: sim,
            HOME: path.join(dir, 'home'),
            XDG_CONFIG_HOME: path.join(dir, 'home', 'config'),
            XDG_STATE_HOME: path.join(dir, 'home', 'state'),
            XDG_RUNTIME_DIR: path.join(dir, 'run'),
        };
    });

    after(async () => {
        if (service && service.exitCode === null && service.signalCode === null) service.kill('SIGKILL');
        await x?.stop();
        if (dir) fs.rmSync(dir, { recursive: true, force: true });
    });

    const settingsDialog = async () => {
        const [window, ...more] = await x.visibleWindows('Tavrel');
        assert.equal(more.length, 0, 'one window at a time');
        return window;
    };

    test('"--settings" with no copy running starts the service and opens the dialog', async () => {
        service = spawn('setpriv', asUser(['--settings']), { env, cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] });
        service.stdout.on('data', (c) => (output += c));
        service.stderr.on('data', (c) => (output += c));
        await until('the service to listen', () => output.includes('listening on'), SLOW);
        assert.match(output, /no in-app updates: the program folder .* is not writable/);
        assert.equal(output.match(/in-app update/g).length, 1, output);

        const dialog = await until('the settings dialog', settingsDialog, SLOW);
        const size = await x.size(dialog);
        // The save button heads the toolbar on the dialog's right edge. A
        // click that came before the window could take it is made again
        // while the dialog is still there.
        const saved = () => fs.existsSync(userFile()) && fs.readFileSync(userFile(), 'latin1').includes('DebugMode=');
        for (let attempt = 1; ; attempt++) {
            await x.click(dialog, size.width - 16, 14);
            const done = await until('the save', saved, { timeoutMs: 5000 }).catch(() => false);
            if (done) break;
            assert.ok(attempt < 4 && (await x.visibleWindows('Tavrel')).includes(dialog), 'the save did not reach the user\'s file');
        }

        assert.deepEqual(fs.readFileSync(sharedFile()), shared, 'the program folder\'s file is unchanged');
        // The copy is the shared file byte for byte, then the key: "否" in GBK.
        const expected = Buffer.concat([shared, Buffer.from('DebugMode='), Buffer.from([0xb7, 0xf1]), Buffer.from('\r\n')]);
        assert.deepEqual(fs.readFileSync(userFile()), expected);
        assert.equal(fs.statSync(userFile()).mode & 0o777, 0o600);
        assert.equal(fs.statSync(userFile()).uid, OTHER_UID);
        assert.deepEqual(fs.readdirSync(programFolder()).sort(), ['Tavrel', 'Tavrel.InI', 'libsdtapi.so', 'sim.ini']);
        await until('the dialog to close', async () => (await x.visibleWindows('Tavrel')).length === 0, SLOW);
        // Updates stay off also once the update delay is long past.
        assert.doesNotMatch(output, /软件更新|update server/);
    });

    test('"--settings" asks the running copy, and "--quit" ends it', async () => {
        const asked = await runOnce(['--settings']);
        assert.equal(asked.code, 0, asked.stderr);
        await until('the settings dialog', settingsDialog, SLOW);
        assert.equal(service.exitCode, null, 'still running');

        const exited = new Promise((resolve) => service.once('exit', (code, signal) => resolve({ code, signal })));
        const quit = await runOnce(['--quit']);
        assert.equal(quit.code, 0, quit.stderr);
        let timer;
        const late = new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 30000)));
        assert.deepEqual(await Promise.race([exited, late]), { code: 0, signal: null });
        clearTimeout(timer);

        const again = await runOnce(['--quit']);
        assert.equal(again.code, 0);
        assert.match(again.stderr, /no running copy/);
    });
});
