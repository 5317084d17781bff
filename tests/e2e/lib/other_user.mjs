// A client run as another account of this machine: `setpriv` takes uid and gid
// 65534 (nobody) and drops every group, then node runs a small client given
// on its command line, since that account may not be able to read this
// folder. The tests run as root; elsewhere they are skipped.
//
// The client opens one connection, sends an RFC 6455 or Hixie-76 upgrade,
// and once the handshake is answered with 101 sends "ReadCdr". It reports
// each event on a line of its own: connected, every byte received, the end.
import { spawn, spawnSync } from 'node:child_process';
import readline from 'node:readline';

export const OTHER_UID = 65534;

// Why the test cannot run here, or null.
export function whyNoOtherUser() {
    if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'needs root to run a client as another user';
    const probe = spawnSync('setpriv', ['--version'], { stdio: 'ignore' });
    if (probe.error || probe.status !== 0) return 'setpriv is not installed';
    return null;
}

const CLIENT = String.raw`
import crypto from 'node:crypto';
import net from 'node:net';
const [port, host, kind, origin] = process.argv.slice(1);
const say = (event, extra = {}) => process.stdout.write(JSON.stringify({ event, ...extra }) + '\n');
const hostHeader = (host.includes(':') ? '[' + host + ']' : host) + ':' + port;
const originLine = origin ? 'Origin: ' + origin + '\r\n' : '';
const request = kind === 'hixie76'
    ? Buffer.concat([Buffer.from('GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nHost: ' + hostHeader +
          '\r\n' + originLine + 'Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n', 'latin1'),
          Buffer.from('^n:ds[4U', 'latin1')])
    : Buffer.from('GET / HTTP/1.1\r\nHost: ' + hostHeader + '\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' + originLine +
          'Sec-WebSocket-Key: ' + crypto.randomBytes(16).toString('base64') + '\r\nSec-WebSocket-Version: 13\r\n\r\n', 'latin1');
const command = () => {
    if (kind === 'hixie76') return Buffer.concat([Buffer.from([0]), Buffer.from('ReadCdr'), Buffer.from([0xff])]);
    const mask = crypto.randomBytes(4);
    const payload = Buffer.from('ReadCdr');
    const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]);
};
let received = Buffer.alloc(0);
let commandSent = false;
// A client sends nothing before the server has let it in: a 101, and for
// Hixie-76 the 16 bytes of the challenge's answer after it.
const handshakeAnswered = () => {
    const end = received.indexOf('\r\n\r\n');
    if (end < 0 || !received.subarray(0, end).toString('latin1').startsWith('HTTP/1.1 101 ')) return false;
    return received.length >= end + 4 + (kind === 'hixie76' ? 16 : 0);
};
const sock = net.connect({ port: Number(port), host });
const timer = setTimeout(() => { say('timeout', { bytes: received.length }); sock.destroy(); process.exit(0); }, 10000);
sock.on('connect', () => { say('connected'); sock.write(request); });
sock.on('data', (chunk) => {
    received = Buffer.concat([received, chunk]);
    say('data', { text: chunk.toString('latin1') });
    if (!commandSent && handshakeAnswered()) { commandSent = true; sock.write(command()); }
});
sock.on('error', (e) => say('error', { code: e.code }));
sock.on('close', () => { clearTimeout(timer); say('closed', { bytes: received.length }); process.exit(0); });
`;

/**
 * Starts the client as the other user. Returns
 *   next():   the next event, { event: 'connected' | 'data' | 'error' | 'closed' | 'timeout', ... }
 *   finished: settles at 'closed' or 'timeout' with every event seen
 */
export function startOtherUserClient(port, { host = '127.0.0.1', kind = 'rfc6455', origin = '' } = {}) {
    const child = spawn(
        'setpriv',
        [`--reuid=${OTHER_UID}`, `--regid=${OTHER_UID}`, '--clear-groups', process.execPath, '--input-type=module', '-e', CLIENT, String(port), host, kind, origin],
        // Somewhere the other user may be: the test's folder may be closed to it.
        { cwd: '/', stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    const events = [];
    const waiters = [];
    let cursor = 0;
    const deliver = () => {
        while (waiters.length > 0 && cursor < events.length) waiters.shift().resolve(events[cursor++]);
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
        events.push(JSON.parse(line));
        deliver();
    });
    const finished = new Promise((resolve, reject) => {
        child.once('exit', (code) => {
            const last = events.at(-1);
            if (code !== 0 || !last || !['closed', 'timeout'].includes(last.event)) {
                reject(new Error(`the other user's client ended with ${code}: ${stderr} ${JSON.stringify(events)}`));
            } else {
                resolve(events);
            }
            for (const w of waiters.splice(0)) w.reject(new Error(`the other user's client ended: ${JSON.stringify(events)}`));
        });
    });
    finished.catch(() => {});
    return {
        finished,
        next: () =>
            new Promise((resolve, reject) => {
                waiters.push({ resolve, reject });
                deliver();
            }),
        kill: () => child.kill('SIGKILL'),
    };
}
