// Measures Tavrel and the Node.js peer (peer/peer.mjs) under the same load and
// prints both with the ratio Tavrel/peer, then the raw TCP floor under them.
//
//   node run.mjs [--tavrel PATH] [--requests 2000] [--warmup 20000] [--clients 100]
//                [--idle 1000] [--throughput 2000] [--rounds 10] [--json FILE]
//                [--only tavrel|peer] [--driver native|node]
//
// --driver native (the default) starts both services at once and measures them
// with one run of ws_bench (beside Tavrel), whose client costs little more than
// the TCP floor. The machine's speed drifts from one second to the next, so
// ws_bench interleaves the services and the floor (the same bytes each way over
// loopback TCP between two processes that do nothing else) in --rounds rounds
// of round trips and of commands per second; the figures it compares share the
// same seconds. --driver node measures from this process, one service after the
// other, and the floor last with tcp_round_trip (beside Tavrel).
// Tavrel runs from a temporary folder with a zero-delay reader simulator; the
// peer answers from the same demo card. Both log one line per command to a file.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';
import { startService } from '../tests/e2e/lib/service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
    const opts = {
        tavrel: process.env.TAVREL_BIN || path.join(here, '..', 'build', 'bin', 'Tavrel'),
        requests: 2000,
        // The peer's JavaScript is compiled to machine code only after some
        // thousands of messages: with 200 it ran two to three times slower than
        // warm, which flattered Tavrel. 20,000 and 60,000 give the same figures.
        warmup: 20000,
        clients: 100,
        idle: 1000,
        throughput: 2000,
        rounds: 10,
        json: null,
        only: null,
        driver: 'native',
    };
    for (let i = 0; i < argv.length; i++) {
        const key = argv[i].replace(/^--/, '');
        if (!(key in opts)) throw new Error(`unknown option ${argv[i]}`);
        const value = argv[++i];
        opts[key] = typeof opts[key] === 'number' ? Number(value) : value;
    }
    if (!['native', 'node'].includes(opts.driver)) throw new Error(`--driver takes native or node, not ${opts.driver}`);
    return opts;
}

// Longest any single step may take before the run is called stuck.
const STEP_MS = 30000;

function withTimeout(promise, what) {
    let timer;
    return Promise.race([
        promise,
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what}: no progress within ${STEP_MS} ms`)), STEP_MS);
        }),
    ]).finally(() => clearTimeout(timer));
}

function connect(port) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/`, { perMessageDeflate: false });
    return withTimeout(
        new Promise((resolve, reject) => {
            ws.once('open', () => resolve(ws));
            ws.once('error', reject);
        }),
        'connect',
    );
}

// A client that counts replies and lets the driver wait for the n-th one.
function counting(ws) {
    const c = { ws, got: 0, want: 0, resolve: null };
    ws.on('message', (data) => {
        c.last = data;
        c.got++;
        if (c.resolve && c.got >= c.want) {
            const r = c.resolve;
            c.resolve = null;
            r();
        }
    });
    c.until = (n) => {
        if (c.got >= n) return Promise.resolve();
        c.want = n;
        return new Promise((r) => (c.resolve = r));
    };
    return c;
}

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

async function roundTrips(client, command, warmup, count) {
    const times = [];
    for (let i = 0; i < warmup + count; i++) {
        const t0 = process.hrtime.bigint();
        client.ws.send(command);
        await withTimeout(client.until(client.got + 1), `${command} round trip`);
        if (i >= warmup) times.push(Number(process.hrtime.bigint() - t0) / 1000);
    }
    times.sort((a, b) => a - b);
    return { median: percentile(times, 0.5), p99: percentile(times, 0.99) };
}

// The sender issues the next command only once every client has the reply.
async function commandsPerSecond(clients, command, count) {
    const base = clients.map((c) => c.got);
    const t0 = process.hrtime.bigint();
    for (let i = 1; i <= count; i++) {
        clients[0].ws.send(command);
        await withTimeout(Promise.all(clients.map((c, k) => c.until(base[k] + i))), `${command} to ${clients.length} clients`);
    }
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    return count / seconds;
}

// The bytes on the wire: a client's frame is masked (2 + 4 bytes of header
// for a short text), a server's is not (2, or 4 past 125 bytes).
function frameSizes(command, reply) {
    const payload = (n) => (n < 126 ? 2 : 4) + n;
    return { request: 6 + Buffer.byteLength(command), reply: payload(Buffer.byteLength(reply)) };
}

function tcpFloor(frames, opts) {
    const bin = path.join(path.dirname(opts.tavrel), 'tcp_round_trip');
    const args = ['--request', frames.request, '--reply', frames.reply, '--warmup', opts.warmup, '--count', opts.requests];
    return JSON.parse(execFileSync(bin, args.map(String), { encoding: 'utf8' }));
}

function rssKiB(pid) {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return Number(m[1]);
}

async function openMany(port, n) {
    const sockets = [];
    for (let i = 0; i < n; i += 50) {
        const batch = Array.from({ length: Math.min(50, n - i) }, () => connect(port));
        sockets.push(...(await Promise.all(batch)));
    }
    return sockets;
}

async function closeMany(sockets) {
    await Promise.all(
        sockets.map((ws) =>
            withTimeout(
                new Promise((resolve) => {
                    if (ws.readyState === WebSocket.CLOSED) return resolve();
                    ws.once('close', resolve);
                    ws.close();
                }),
                'close',
            ).catch(() => ws.terminate()),
        ),
    );
}

async function measure(label, service, opts) {
    const result = { label };
    const first = counting(await connect(service.port));
    // Warm both sides up before the idle baseline so lazily built state is counted there.
    await roundTrips(first, 'status', 50, 1);
    await roundTrips(first, 'ReadCdr', 50, 1);
    // A misconfigured reader would answer "no card" and make the figures meaningless.
    if (!String(first.last).startsWith('{"code":"2"')) throw new Error(`${label}: ReadCdr answered ${first.last}`);

    await sleep(500);
    const before = rssKiB(service.pid);
    const idle = await openMany(service.port, opts.idle);
    // Prove every idle connection is fully accepted before reading the RSS.
    const watchers = idle.map(counting);
    first.ws.send('status');
    await withTimeout(Promise.all([first, ...watchers].map((c) => c.until(c.got + 1))), 'status to idle clients');
    await sleep(1000);
    const after = rssKiB(service.pid);
    result.rssBeforeKiB = before;
    result.rssAfterKiB = after;
    result.perIdleKiB = (after - before) / opts.idle;
    await closeMany(idle);
    await sleep(500);

    log(`  ${label}: round trips`);
    const st = await roundTrips(first, 'status', opts.warmup, opts.requests);
    result.statusFrames = frameSizes('status', first.last);
    const rd = await roundTrips(first, 'ReadCdr', opts.warmup, opts.requests);
    result.readFrames = frameSizes('ReadCdr', first.last);
    result.statusMedianUs = st.median;
    result.statusP99Us = st.p99;
    result.readMedianUs = rd.median;
    result.readP99Us = rd.p99;

    log(`  ${label}: throughput`);
    result.cps1 = await commandsPerSecond([first], 'status', opts.throughput);
    const crowd = (await openMany(service.port, opts.clients - 1)).map(counting);
    result.cpsMany = await commandsPerSecond([first, ...crowd], 'status', Math.max(100, Math.floor(opts.throughput / 4)));
    await closeMany(crowd.map((c) => c.ws));
    await closeMany([first.ws]);
    return result;
}

// The same steps as measure(), from a C++ client (ws_driver/ws_bench.cpp),
// for every service at once, with the TCP floor; looked for before any
// service starts.
function wsBenchBin(opts) {
    const bin = path.join(path.dirname(opts.tavrel), 'ws_bench');
    if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build the ws_bench target, or pass --driver node`);
    return bin;
}

// Asynchronous, so the services' output pipes keep being drained meanwhile.
// Resolves to { targets: { label: result }, floor }.
function runWsBench(bin, services, opts) {
    const args = ['--floor'];
    for (const { label, service } of services) args.push('--target', `${label}:${service.port}:${service.pid}`);
    for (const key of ['requests', 'warmup', 'clients', 'idle', 'throughput', 'rounds']) args.push(`--${key}`, opts[key]);
    log(`${services.map((s) => s.label).join(', ')} and the floor: ws_bench, ${opts.rounds} interleaved rounds`);
    return new Promise((resolve, reject) => {
        const child = spawn(bin, args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        child.stdout.on('data', (chunk) => (out += chunk));
        child.once('error', reject);
        child.once('close', (code, signal) => {
            if (code !== 0) return reject(new Error(`ws_bench failed (${signal ?? `exit ${code}`})`));
            resolve(JSON.parse(out));
        });
    });
}

// Both services run side by side through the whole measurement.
async function measureNative(targets, opts) {
    const bin = wsBenchBin(opts);
    log(`${targets.map((t) => t.label).join(', ')}: starting`);
    const started = await Promise.allSettled(targets.map((t) => t.start()));
    const services = started.flatMap((s, i) => (s.status === 'fulfilled' ? [{ label: targets[i].label, service: s.value }] : []));
    try {
        const failed = started.find((s) => s.status === 'rejected');
        if (failed) throw failed.reason;
        const measured = await runWsBench(bin, services, opts);
        const results = {};
        for (const { label } of services) results[label] = { label, ...measured.targets[label] };
        results.floor = measured.floor;
        return results;
    } finally {
        await Promise.all(services.map(({ service }) => service.stop()));
    }
}

// One service after the other, then the floor.
async function measureNode(targets, opts) {
    const results = {};
    for (const target of targets) {
        log(`${target.label}: starting`);
        const service = await target.start();
        try {
            results[target.label] = await measure(target.label, service, opts);
        } finally {
            await service.stop();
        }
    }
    const measured = results.Tavrel ?? results.peer;
    if (fs.existsSync(path.join(path.dirname(opts.tavrel), 'tcp_round_trip'))) {
        log('floor: raw TCP round trips');
        results.floor = { status: tcpFloor(measured.statusFrames, opts), read: tcpFloor(measured.readFrames, opts) };
    }
    return results;
}

function log(line) {
    process.stderr.write(`${line}\n`);
}

function table(rows, opts) {
    const [t, p] = rows;
    const lines = [
        ['status round trip, median (µs)', 'statusMedianUs', 1],
        ['status round trip, p99 (µs)', 'statusP99Us', 1],
        ['ReadCdr round trip, median (µs)', 'readMedianUs', 1],
        ['ReadCdr round trip, p99 (µs)', 'readP99Us', 1],
        ['commands/s, 1 client', 'cps1', 0],
        [`commands/s, ${opts.clients} clients`, 'cpsMany', 0],
        [`RSS per idle connection (KiB, ${opts.idle} conns)`, 'perIdleKiB', 2],
        ['RSS before idle connections (KiB)', 'rssBeforeKiB', 0],
        ['RSS with idle connections (KiB)', 'rssAfterKiB', 0],
    ];
    const fmt = (v, d) => (v === undefined ? '-' : v.toFixed(d));
    const out = [['metric', 'Tavrel', 'peer', 'Tavrel/peer']];
    for (const [name, key, digits] of lines) {
        const a = t?.[key];
        const b = p?.[key];
        out.push([name, fmt(a, digits), fmt(b, digits), a !== undefined && b ? (a / b).toFixed(2) : '-']);
    }
    const widths = out[0].map((_, i) => Math.max(...out.map((r) => r[i].length)));
    return out.map((r) => r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ')).join('\n');
}

function floorTable(results) {
    const out = [['raw TCP, same bytes', 'median (µs)', 'p99 (µs)', 'Tavrel/floor', 'peer/floor']];
    for (const [name, key, median] of [['status', 'status', 'statusMedianUs'], ['ReadCdr', 'read', 'readMedianUs']]) {
        const floor = results.floor[key];
        const ratio = (r) => (r ? (r[median] / floor.medianUs).toFixed(2) : '-');
        out.push([name, floor.medianUs.toFixed(1), floor.p99Us.toFixed(1), ratio(results.Tavrel), ratio(results.peer)]);
    }
    const widths = out[0].map((_, i) => Math.max(...out.map((r) => r[i].length)));
    return out.map((r) => r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ')).join('\n');
}

async function main() {
    const opts = parseArgs(process.argv.slice(2));
    const targets = [];
    // Tavrel reads its built-in demo card (no simulator file to re-read at
    // every call), as the peer answers from a fixed card.
    if (opts.only !== 'peer') targets.push({ label: 'Tavrel', start: () => startService({ bin: opts.tavrel, journal: false, env: { SDTAPI_SIM: '' } }) });
    if (opts.only !== 'tavrel') targets.push({ label: 'peer', start: () => startService({ bin: path.join(here, 'peer', 'peer.mjs') }) });

    log(`driver: ${opts.driver}`);
    const results = opts.driver === 'native' ? await measureNative(targets, opts) : await measureNode(targets, opts);
    // Both answer the same demo card: frames of different sizes would make
    // the comparison unfair to one of them. ws_bench warns by itself.
    if (opts.driver === 'node' && results.Tavrel && results.peer) {
        for (const key of ['statusFrames', 'readFrames']) {
            if (JSON.stringify(results.Tavrel[key]) !== JSON.stringify(results.peer[key]))
                log(`warning: ${key} differ: Tavrel ${JSON.stringify(results.Tavrel[key])}, peer ${JSON.stringify(results.peer[key])}`);
        }
    }
    console.log(table([results.Tavrel, results.peer], opts));
    if (results.floor) console.log(floorTable(results));
    if (opts.json) fs.writeFileSync(opts.json, JSON.stringify({ driver: opts.driver, opts, results }, null, 2));
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
