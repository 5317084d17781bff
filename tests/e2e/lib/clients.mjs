// Two kinds of client with one shape, so a test can treat an RFC 6455 browser
// and an old Hixie-76 one alike:
//   send(text | Buffer)  one text message
//   next(ms)             the next message received, as { bytes: Buffer, text, binary }
//   closed               settles when the connection ends: { code?, reason? }
//   close()
// Both take { origin }: the page's origin the handshake states, none for
// null. Left out, RFC 6455 sends none and Hixie-76 the page's on the
// service's own host:port.
import crypto from 'node:crypto';
import net from 'node:net';
import { WebSocket } from './deps.mjs';

const WAIT_MS = 20000;

// Messages in arrival order, handed out one at a time to waiting tests.
class Inbox {
    constructor(label) {
        this.label = label;
        this.items = [];
        this.waiters = [];
        this.endedWith = null;
    }

    push(msg) {
        const waiter = this.waiters.shift();
        if (waiter) waiter.resolve(msg);
        else this.items.push(msg);
    }

    end(reason) {
        this.endedWith = reason;
        for (const w of this.waiters.splice(0)) w.reject(new Error(`${this.label}: connection ended (${reason}) while waiting for a message`));
    }

    next(timeoutMs = WAIT_MS) {
        if (this.items.length > 0) return Promise.resolve(this.items.shift());
        if (this.endedWith !== null) return Promise.reject(new Error(`${this.label}: connection ended (${this.endedWith}), no message left`));
        return new Promise((resolve, reject) => {
            const waiter = {
                resolve: (m) => {
                    clearTimeout(timer);
                    resolve(m);
                },
                reject: (e) => {
                    clearTimeout(timer);
                    reject(e);
                },
            };
            const timer = setTimeout(() => {
                this.waiters.splice(this.waiters.indexOf(waiter), 1);
                reject(new Error(`${this.label}: no message within ${timeoutMs} ms`));
            }, timeoutMs);
            this.waiters.push(waiter);
        });
    }
}

export function openRfc6455(port, { host = '127.0.0.1', label = 'rfc6455', path = '/', origin } = {}) {
    const url = `ws://${host.includes(':') ? `[${host}]` : host}:${port}${path}`;
    const ws = new WebSocket(url, { maxPayload: 0, ...(origin === undefined ? {} : { origin }) });
    const inbox = new Inbox(label);
    ws.on('message', (data, isBinary) => {
        const bytes = Buffer.isBuffer(data) ? data : Buffer.concat(data);
        inbox.push({ bytes, text: bytes.toString('utf8'), binary: isBinary });
    });
    const closed = new Promise((resolve) => {
        ws.once('close', (code, reason) => {
            inbox.end(`close ${code}`);
            resolve({ code, reason: reason.toString() });
        });
    });
    ws.on('error', () => {}); // the close event carries what a test needs
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
            ws.terminate();
            reject(new Error(`${label}: handshake with ${url} did not finish`));
        }, WAIT_MS);
        ws.once('open', () => {
            clearTimeout(timer);
            resolve({
                label,
                ws,
                closed,
                send: (text) => ws.send(text, { binary: false }),
                // A text message split across frames: the size limit is on the message.
                sendFragmented(parts) {
                    parts.forEach((p, i) => ws.send(p, { binary: false, fin: i === parts.length - 1 }));
                },
                next: (ms) => inbox.next(ms),
                close: () => {
                    ws.close();
                    return closed;
                },
            });
        });
        ws.once('unexpected-response', (_req, res) => {
            clearTimeout(timer);
            reject(new Error(`${label}: server answered the handshake with HTTP ${res.statusCode}`));
        });
        ws.once('close', () => {
            clearTimeout(timer);
            reject(new Error(`${label}: closed during the handshake`));
        });
    });
}

// --- Hixie-76 -------------------------------------------------------------

// One Sec-WebSocket-Key: a number times a count of spaces, written in decimal,
// with 1..12 stray non-digits and the spaces scattered inside.
export function hixieKey() {
    const rand = (lo, hi) => lo + crypto.randomInt(hi - lo + 1);
    const spaces = rand(1, 12);
    const number = rand(0, Math.floor(4294967295 / spaces));
    const chars = String(number * spaces).split('');
    const junk = '!"#$%&\'()*+,-./:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~';
    for (let i = rand(1, 12); i > 0; i--) chars.splice(rand(0, chars.length), 0, junk[rand(0, junk.length - 1)]);
    for (let i = spaces; i > 0; i--) chars.splice(rand(1, chars.length - 1), 0, ' ');
    return { key: chars.join(''), number };
}

// The 16 bytes the server must send back after its headers.
export function hixieAnswer(key1, key2, key3) {
    const num = (key) => {
        const digits = Number(key.replace(/[^0-9]/g, ''));
        const spaces = (key.match(/ /g) || []).length;
        return digits / spaces;
    };
    const buf = Buffer.alloc(16);
    buf.writeUInt32BE(num(key1), 0);
    buf.writeUInt32BE(num(key2), 4);
    key3.copy(buf, 8);
    return crypto.createHash('md5').update(buf).digest();
}

export function openHixie76(port, { host = '127.0.0.1', label = 'hixie76', path = '/', origin } = {}) {
    const k1 = hixieKey();
    const k2 = hixieKey();
    const key3 = crypto.randomBytes(8);
    const expected = hixieAnswer(k1.key, k2.key, key3);
    const hostHeader = `${host.includes(':') ? `[${host}]` : host}:${port}`;
    const pageOrigin = origin === undefined ? `http://${hostHeader}` : origin;
    const inbox = new Inbox(label);
    const sock = net.connect({ port, host });
    let buf = Buffer.alloc(0);
    let handshakeDone = false;
    let closeFrameSeen = false;

    const closed = new Promise((resolve) => {
        sock.once('close', () => {
            inbox.end(closeFrameSeen ? 'closing frame' : 'socket closed');
            resolve({ closeFrame: closeFrameSeen });
        });
    });
    sock.on('error', () => {});

    return new Promise((resolve, reject) => {
        const fail = (msg) => {
            clearTimeout(timer);
            sock.destroy();
            reject(new Error(`${label}: ${msg}`));
        };
        const timer = setTimeout(() => fail('handshake did not finish'), WAIT_MS);
        sock.once('close', () => {
            if (!handshakeDone) fail(`closed during the handshake after ${JSON.stringify(buf.toString('latin1'))}`);
        });
        sock.once('connect', () => {
            sock.write(
                Buffer.concat([
                    Buffer.from(
                        `GET ${path} HTTP/1.1\r\n` +
                            'Upgrade: WebSocket\r\n' +
                            'Connection: Upgrade\r\n' +
                            `Host: ${hostHeader}\r\n` +
                            (pageOrigin === null ? '' : `Origin: ${pageOrigin}\r\n`) +
                            `Sec-WebSocket-Key1: ${k1.key}\r\n` +
                            `Sec-WebSocket-Key2: ${k2.key}\r\n` +
                            '\r\n',
                        'latin1',
                    ),
                    key3,
                ]),
            );
        });

        const parseFrames = () => {
            // Bounded by the bytes at hand: each pass consumes at least one.
            while (buf.length > 0) {
                if (buf[0] === 0x00) {
                    const end = buf.indexOf(0xff);
                    if (end < 0) return;
                    const bytes = Buffer.from(buf.subarray(1, end));
                    inbox.push({ bytes, text: bytes.toString('utf8'), binary: false });
                    buf = buf.subarray(end + 1);
                } else if (buf[0] === 0xff) {
                    if (buf.length < 2) return;
                    closeFrameSeen = buf[1] === 0x00;
                    buf = Buffer.alloc(0);
                    sock.end();
                    return;
                } else {
                    inbox.push({ bytes: Buffer.from(buf), text: '', binary: true, malformed: true });
                    buf = Buffer.alloc(0);
                    return;
                }
            }
        };

        sock.on('data', (chunk) => {
            buf = Buffer.concat([buf, chunk]);
            if (handshakeDone) return parseFrames();
            const headEnd = buf.indexOf('\r\n\r\n');
            if (headEnd < 0 || buf.length < headEnd + 4 + 16) return;
            const head = buf.subarray(0, headEnd).toString('latin1').split('\r\n');
            const answer = buf.subarray(headEnd + 4, headEnd + 20);
            buf = buf.subarray(headEnd + 20);
            const headers = new Map();
            for (const line of head.slice(1)) {
                const colon = line.indexOf(':');
                headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
            }
            if (!/^HTTP\/1\.1 101 /.test(head[0])) return fail(`status line ${JSON.stringify(head[0])}`);
            if ((headers.get('upgrade') || '').toLowerCase() !== 'websocket') return fail(`Upgrade: ${headers.get('upgrade')}`);
            if ((headers.get('connection') || '').toLowerCase() !== 'upgrade') return fail(`Connection: ${headers.get('connection')}`);
            if (headers.get('sec-websocket-origin') !== (pageOrigin ?? 'null')) return fail(`Sec-WebSocket-Origin: ${headers.get('sec-websocket-origin')}`);
            if (headers.get('sec-websocket-location') !== `ws://${hostHeader}${path}`) return fail(`Sec-WebSocket-Location: ${headers.get('sec-websocket-location')}`);
            if (!answer.equals(expected)) return fail(`challenge answer ${answer.toString('hex')}, expected ${expected.toString('hex')}`);
            handshakeDone = true;
            clearTimeout(timer);
            parseFrames();
            resolve({
                label,
                closed,
                send: (text) => sock.write(Buffer.concat([Buffer.from([0x00]), Buffer.from(text, 'utf8'), Buffer.from([0xff])])),
                sendRaw: (bytes) => sock.write(bytes),
                next: (ms) => inbox.next(ms),
                close: () => {
                    if (!sock.destroyed) sock.end(Buffer.from([0xff, 0x00]));
                    // A server that never answers the closing frame must not keep the test alive.
                    setTimeout(() => sock.destroy(), 2000).unref();
                    return closed;
                },
            });
        });
    });
}

// Closes every client, tolerating ones the server already dropped.
export async function closeAll(clients) {
    await Promise.all(
        clients.filter(Boolean).map((c) =>
            Promise.race([c.close(), new Promise((r) => setTimeout(r, 5000))]).catch(() => {}),
        ),
    );
}

// Every client's next message must be `expected`, byte for byte, as text.
export async function expectEach(clients, expected) {
    const want = Buffer.from(expected, 'utf8');
    await Promise.all(
        clients.map(async (c) => {
            const m = await c.next();
            if (m.binary || !m.bytes.equals(want)) {
                throw new Error(`${c.label} received ${m.binary ? 'binary ' : ''}${JSON.stringify(m.bytes.toString('utf8'))}, expected ${JSON.stringify(expected)}`);
            }
        }),
    );
}
