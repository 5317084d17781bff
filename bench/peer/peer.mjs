// The baseline the benchmark compares Tavrel with: the same protocol written
// the plain Node.js way, with `ws`. It answers from a fixed demo card instead of
// a reader, so its figures are the cost of the WebSocket and JSON work alone.
//
//   TAVREL_PORT      port to listen on (127.0.0.1 and ::1), default 9001
//   PEER_LOG         log file, default $XDG_STATE_HOME/Tavrel/peer-log.txt
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';

const port = Number(process.env.TAVREL_PORT || 9001);
const stateHome = process.env.XDG_STATE_HOME || path.join(os.homedir(), '.local', 'state');
const logFile = process.env.PEER_LOG || path.join(stateHome, 'Tavrel', 'peer-log.txt');
fs.mkdirSync(path.dirname(logFile), { recursive: true });

// The reader simulator's built-in demo card (sdtapi/src/card_text.cpp), so
// both servers put the same bytes on the wire.
const CARD = {
    name: '测试样例',
    sex: '男',
    folk: '汉',
    birthday: '19900101',
    addr: '演示省演示市示例路1号',
    id: '000000199001010000',
    issue: '演示签发机关',
    begin: '20200101',
    end: '20400101',
};
const STATUS_REPLY = '{"code":"4","status":"成功连接身份证验证器"}';
const READ_REPLY = JSON.stringify({ code: '2', status: 'Success', studentid: '', ...CARD });

function log(text) {
    const d = new Date();
    const stamp = `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}:${String(d.getSeconds()).padStart(2, '0')}`;
    fs.appendFileSync(logFile, `${stamp}: ${text}\r\n`);
}

const clients = new Set();

function broadcast(text) {
    for (const c of clients) c.send(text);
}

function onConnection(ws) {
    clients.add(ws);
    ws.on('close', () => clients.delete(ws));
    ws.on('error', () => clients.delete(ws));
    ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        const cmd = data.toString('utf8');
        log(`读到命令:${cmd}`);
        if (cmd.startsWith('status')) broadcast(STATUS_REPLY);
        else if (cmd.startsWith('ReadCdr')) broadcast(READ_REPLY);
    });
}

const servers = ['127.0.0.1', '::1'].map((host) => {
    const wss = new WebSocketServer({ host, port, maxPayload: 64 * 1024, perMessageDeflate: false, clientTracking: false });
    wss.on('connection', onConnection);
    return wss;
});

process.on('SIGTERM', () => {
    for (const c of clients) c.terminate();
    for (const s of servers) s.close();
    process.exit(0);
});
