// A real X display for tests that must see what a user sees: Xvfb on a free
// display number, a small window manager (so windows are placed, framed and
// activated as on a desktop), and xdotool to click like a person. Node core
// only.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);
const TOOLS = ['Xvfb', 'matchbox-window-manager', 'xdotool'];

function onPath(program) {
    return (process.env.PATH ?? '').split(path.delimiter).some((dir) => {
        try {
            fs.accessSync(path.join(dir || '.', program), fs.constants.X_OK);
            return true;
        } catch {
            return false;
        }
    });
}

// Why the display cannot be had here, or null when it can.
export function missingXTools() {
    const missing = TOOLS.filter((tool) => !onPath(tool));
    return missing.length ? `${missing.join(', ')} not installed (scripts/install-deps.sh --test)` : null;
}

// Reads the display number Xvfb writes to the descriptor given by -displayfd.
function displayNumber(server) {
    return new Promise((resolve, reject) => {
        let text = '';
        const timer = setTimeout(() => reject(new Error('Xvfb did not report a display within 10 s')), 10000);
        server.stdio[3].on('data', (chunk) => {
            text += chunk.toString();
            if (text.includes('\n')) {
                clearTimeout(timer);
                resolve(text.trim());
            }
        });
        server.once('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`Xvfb ended (${code}) before it reported a display`));
        });
    });
}

async function stopChild(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(timer);
}

// Where "允许" lies in the service's consent question of that size: the two
// buttons sit in its bottom right-hand corner, "允许" to the left of "拒绝".
export function allowButton({ width, height }) {
    return { x: width - 135, y: height - 24 };
}

export async function startXDisplay() {
    const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let wm = null;
    try {
        const display = `:${await displayNumber(server)}`;
        const env = { ...process.env, DISPLAY: display };
        wm = spawn('matchbox-window-manager', ['-use_titlebar', 'no'], { env, stdio: 'ignore' });
        const xdotool = async (...args) => (await run('xdotool', args, { env, timeout: 10000 })).stdout.trim();
        // The manager is up once it has made its own window on the root.
        for (let i = 0; i < 100 && !(await xdotool('search', '--name', '^matchbox').catch(() => '')); i++) {
            await sleep(50);
        }
        return {
            display,
            xdotool,
            // Ids of the mapped windows whose instance name is `name`.
            async visibleWindows(name) {
                const out = await xdotool('search', '--onlyvisible', '--classname', `^${name}$`).catch(() => '');
                return out ? out.split('\n') : [];
            },
            async size(window) {
                const out = await xdotool('getwindowgeometry', '--shell', window);
                const value = (key) => Number(out.match(new RegExp(`^${key}=(\\d+)$`, 'm'))[1]);
                return { width: value('WIDTH'), height: value('HEIGHT') };
            },
            // A left click at (x, y) inside `window`, made as a person makes it:
            // through the server's input devices, not an event sent to the window.
            async click(window, x, y) {
                await xdotool('mousemove', '--window', window, String(x), String(y));
                await xdotool('click', '1');
            },
            async stop() {
                if (wm) await stopChild(wm);
                await stopChild(server);
            },
        };
    } catch (error) {
        if (wm) await stopChild(wm);
        await stopChild(server);
        throw error;
    }
}
