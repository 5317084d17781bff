// Starts one Tavrel per test in a throw-away folder: the program, its reader
// library, its settings file, the simulator's configuration and the session's
// runtime folder (where the one-copy-per-session lock lives) are all there, so
// parallel tests never share a port, a journal, a log, a lock or build/bin.
// Node core only: the benchmark driver reuses it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { until } from './wait.mjs';

// The settings file is GBK. Besides ASCII it only ever needs these two values.
const GBK = new Map([['开', [0xbf, 0xaa]], ['关', [0xb9, 0xd8]]]);

export function encodeGbk(text) {
    const out = [];
    for (const ch of text) {
        const code = ch.codePointAt(0);
        if (code < 0x80) out.push(code);
        else if (GBK.has(ch)) out.push(...GBK.get(ch));
        else throw new Error(`no GBK bytes known for ${JSON.stringify(ch)}`);
    }
    return Buffer.from(out);
}

export const DEFAULT_SETTINGS = Object.freeze({
    IDDeviceType: 'OstrelKvo80',
    IDConnectType: 'USB',
    DebugMode: '关',
});

export const DEFAULT_READER = Object.freeze({ ports: '1001', card: '1', read: '1', delay_ms: '0' });

// Fields as the simulator hands them out; all of it must survive GBK.
export const DEFAULT_CARD = Object.freeze({
    name: '林晓燕',
    sex: '女',
    folk: '汉',
    birthday: '19900315',
    addr: '演示省演示市示例区样例路4号',
    id: '00000019900315002X',
    issue: '演示市公安局示例分局',
    begin: '20150601',
    end: '20350601',
});

export const REPLY = Object.freeze({
    reader: '{"code":"4","status":"成功连接身份证验证器"}',
    noReader: '{"code":"0","status":"无身份证读卡器"}',
    noCard: '{"code":"1","status":"读卡器上没有身份证"}',
});

// The read reply as the service must put it on the wire, key order included.
export function cardReply(card = DEFAULT_CARD) {
    const keys = ['name', 'sex', 'folk', 'birthday', 'addr', 'id', 'issue', 'begin', 'end'];
    const fields = keys.map((k) => `${JSON.stringify(k)}:${JSON.stringify(card[k])}`).join(',');
    return `{"code":"2","status":"Success","studentid":"",${fields}}`;
}

function iniText(sections) {
    const lines = [];
    for (const [section, entries] of Object.entries(sections)) {
        if (!entries) continue;
        lines.push(`[${section}]`);
        for (const [k, v] of Object.entries(entries)) {
            if (v !== undefined && v !== null) lines.push(`${k}=${v}`);
        }
    }
    return lines.join('\r\n') + '\r\n';
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const srv = net.createServer();
        srv.unref();
        srv.on('error', reject);
        srv.listen(0, '127.0.0.1', () => {
            const { port } = srv.address();
            srv.close(() => resolve(port));
        });
    });
}

function canConnect(port, host) {
    return new Promise((resolve) => {
        const sock = net.connect({ port, host });
        const done = (ok) => {
            sock.destroy();
            resolve(ok);
        };
        sock.setTimeout(1000, () => done(false));
        sock.once('connect', () => done(true));
        sock.once('error', () => done(false));
    });
}

export function tavrelBin() {
    const bin = process.env.TAVREL_BIN;
    if (!bin) throw new Error('TAVREL_BIN is not set: point it at build/bin/Tavrel (CTest does)');
    if (!fs.existsSync(bin)) throw new Error(`TAVREL_BIN=${bin} does not exist: build the Tavrel target first`);
    return bin;
}

/**
 * Starts the service and waits until it accepts TCP connections.
 *   settings: keys of [System]; a key set to null is left out of the file
 *   reader:   keys of the simulator's [reader]; journal is always set
 *   card:     the simulator's [card]
 *   bin:      program to run; a .mjs file runs under node (the benchmark peer)
 *   journal:  false to run the simulator without a journal
 *   env:      more environment; XDG_RUNTIME_DIR here shares a lock with other copies
 *   allowedOrigins: keys of [AllowedOrigins] (origin = 'allow' or 'deny'); none by default
 *   sections: more sections of Tavrel.InI, { name: { key: value } }
 *   files:    more files put beside the program, { name: source path or Buffer }
 *   dir:      a folder an earlier startService made, started again as it is:
 *             nothing is copied or written into it (settings and bin are ignored)
 */
export async function startService({
    settings = {},
    reader = {},
    card = DEFAULT_CARD,
    bin = tavrelBin(),
    journal = true,
    env = {},
    allowedOrigins = null,
    sections = {},
    files = {},
    dir: existingDir = null,
} = {}) {
    const dir = existingDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-e2e-'));
    const port = await freePort();
    const stateDir = path.join(dir, 'state');
    const runtimeDir = path.join(dir, 'run');
    fs.mkdirSync(runtimeDir, { mode: 0o700, recursive: true });
    const journalFile = path.join(dir, 'journal.txt');
    const simFile = path.join(dir, 'sim.ini');
    let command;
    let args = [];
    if (existingDir) {
        command = path.join(dir, path.basename(bin));
    } else if (bin.endsWith('.mjs') || bin.endsWith('.js')) {
        command = process.execPath;
        args = [bin];
    } else {
        command = path.join(dir, path.basename(bin));
        fs.copyFileSync(bin, command);
        fs.chmodSync(command, 0o755);
        const lib = path.join(path.dirname(bin), 'libsdtapi.so');
        if (!fs.existsSync(lib)) throw new Error(`${lib} is missing: build the sdtapi target too`);
        fs.copyFileSync(lib, path.join(dir, 'libsdtapi.so'));
    }
    if (!existingDir) {
        const merged = { ...DEFAULT_SETTINGS, ...settings };
        for (const [name, source] of Object.entries(files)) {
            const target = path.join(dir, name);
            if (Buffer.isBuffer(source)) fs.writeFileSync(target, source, { mode: 0o644 });
            else fs.copyFileSync(source, target);
        }
        fs.writeFileSync(
            path.join(dir, 'Tavrel.InI'),
            encodeGbk(iniText({ System: merged, AllowedOrigins: allowedOrigins, ...sections })),
        );
        const readerEntries = { ...DEFAULT_READER, ...reader };
        if (journal) readerEntries.journal = journalFile;
        fs.writeFileSync(simFile, iniText({ reader: readerEntries, card }), 'utf8');
    }

    const child = spawn(command, args, {
        cwd: dir,
        env: {
            ...process.env,
            LANG: 'C',
            LC_ALL: 'C',
            QT_QPA_PLATFORM: 'offscreen',
            TAVREL_PORT: String(port),
            SDTAPI_SIM: simFile,
            XDG_STATE_HOME: stateDir,
            XDG_RUNTIME_DIR: runtimeDir,
            ...env,
        },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    const keep = (chunk) => {
        if (output.length < 64 * 1024) output += chunk.toString();
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    let exitInfo = null;
    const exited = new Promise((resolve) => {
        child.once('exit', (code, signal) => {
            exitInfo = { code, signal };
            resolve(exitInfo);
        });
    });

    const service = {
        dir,
        port,
        runtimeDir,
        pid: child.pid,
        exited,
        output: () => output,
        logFile: path.join(stateDir, 'Tavrel', '日志.txt'),
        journalLines() {
            if (!fs.existsSync(journalFile)) return [];
            return fs.readFileSync(journalFile, 'utf8').split(/\r?\n/).filter((l) => l.length > 0);
        },
        clearJournal() {
            if (fs.existsSync(journalFile)) fs.truncateSync(journalFile, 0);
        },
        // Waits (bounded) until the journal holds `line`.
        async waitForJournal(line, timeoutMs = 20000) {
            await until(
                () => `the journal to show ${JSON.stringify(line)}; it holds ${JSON.stringify(service.journalLines())}`,
                () => service.journalLines().includes(line),
                { timeoutMs, everyMs: 10 },
            );
        },
        async stop() {
            if (!exitInfo) {
                child.kill('SIGTERM');
                const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
                await exited;
                clearTimeout(timer);
            }
            if (!process.env.TAVREL_KEEP_TMP) fs.rmSync(dir, { recursive: true, force: true });
            return exitInfo;
        },
    };

    // Ready once both loopback addresses take connections; 10 s at most.
    const deadline = Date.now() + 10000;
    for (let i = 0; i < 200; i++) {
        if (exitInfo) break;
        if ((await canConnect(port, '127.0.0.1')) && (await canConnect(port, '::1'))) return service;
        if (Date.now() > deadline) break;
        await sleep(50);
    }
    const why = exitInfo ? `exited (${JSON.stringify(exitInfo)})` : 'did not accept connections within 10 s';
    await service.stop();
    throw new Error(`${command} ${why} on port ${port}; output:\n${output}`);
}
