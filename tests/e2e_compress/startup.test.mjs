// compress as started by a scheduled job or by hand: the command file in the
// working folder decides what the start does, and it serves one start only.
// Every run has a program folder (the program and copies of the two reader
// databases), a working folder and a session (runtime and temporary folders)
// of its own, so the runs never share a lock or a database.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const PASSWORD = 'kelpie7391';
const RECORDS = 'kvo.mdb';
const BLACKLIST = 'kvodl.mdb';
const COMMAND_FILE = 'compress.txt';
const REFUSED = 255;

function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set (run through ctest)`);
    return value;
}

function fixture(name) {
    return path.join(required('TAVREL_TEST_DATA_DIR'), 'jet4', name);
}

function sha256(file) {
    return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// Every table's rows as mdbtools reads them, header first, rows sorted: the
// compacted file may store them in another order.
function rowsOf(file) {
    const tables = execFileSync(required('MDB_TABLES'), ['-1', file], { encoding: 'utf8' })
        .split('\n')
        .filter((name) => name !== '');
    assert.ok(tables.length > 0, `${file} shows no tables`);
    const rows = {};
    for (const table of tables) {
        const lines = execFileSync(required('MDB_EXPORT'), ['-b', 'hex', file, table], {
            encoding: 'utf8',
            maxBuffer: 256 * 1024 * 1024,
        }).split('\n');
        rows[table] = [lines[0], ...lines.slice(1).sort()];
    }
    return rows;
}

// A program folder holding the program and the two databases (with the
// password the program uses by default, or without one, which any password
// opens), and a working folder, which is the program folder unless
// `separateWorkingFolder`.
function setUp({ command, protectedDatabases = true, separateWorkingFolder = false }) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'compress-e2e-'));
    const cleanup = () => fs.rmSync(root, { recursive: true, force: true });
    try {
        const program = path.join(root, 'program');
        const session = path.join(root, 'run');
        const temp = path.join(root, 'tmp');
        fs.mkdirSync(program);
        fs.mkdirSync(session, { mode: 0o700 });
        fs.mkdirSync(temp);
        const bin = path.join(program, 'compress');
        fs.copyFileSync(required('COMPRESS_BIN'), bin);
        fs.chmodSync(bin, 0o755);
        const suffix = protectedDatabases ? '.pw.mdb' : '.mdb';
        fs.copyFileSync(fixture(`kvo_small${suffix}`), path.join(program, RECORDS));
        fs.copyFileSync(fixture(`kvodl_small${suffix}`), path.join(program, BLACKLIST));
        const working = separateWorkingFolder ? path.join(root, 'working') : program;
        fs.mkdirSync(working, { recursive: true });
        if (command !== undefined) fs.writeFileSync(path.join(working, COMMAND_FILE), command);
        return {
            root,
            program,
            working,
            bin,
            env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: session, TMPDIR: temp },
            cleanup,
        };
    } catch (error) {
        cleanup();
        throw error;
    }
}

function start(setup) {
    const child = spawn(setup.bin, [], {
        cwd: setup.working,
        env: setup.env,
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    return { child, exited, output: () => output };
}

async function within(promise, ms, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    });
    try {
        return await Promise.race([promise, timeout]);
    } finally {
        clearTimeout(timer);
    }
}

async function waitFor(predicate, what, ms = 30000) {
    const until = Date.now() + ms;
    while (Date.now() < until) {
        if (predicate()) return;
        await sleep(20);
    }
    throw new Error(`timed out waiting for ${what}`);
}

// Whether our engine opens the database with that password ('' for none).
function opensWith(file, password) {
    const args = ['info', file, ...(password ? ['--password', password] : [])];
    try {
        execFileSync(required('MDBTOOL'), args, { stdio: 'ignore' });
        return true;
    } catch {
        return false;
    }
}

// What a database looks like from outside: its bytes, its size, its rows and
// which password it wants.
function snapshot(file) {
    return {
        sha: sha256(file),
        size: fs.statSync(file).size,
        rows: rowsOf(file),
        password: { none: opensWith(file, ''), configured: opensWith(file, PASSWORD) },
    };
}

function folderListing(folder) {
    return fs.readdirSync(folder).sort();
}

const automaticRuns = [
    { command: 'B', optimized: [BLACKLIST] },
    { command: 'H', optimized: [RECORDS] },
    { command: 'HB', optimized: [RECORDS, BLACKLIST] },
    { command: 'xB', optimized: [BLACKLIST] },
    { command: 'BH\r\nanything after the second byte', optimized: [RECORDS, BLACKLIST] },
    { command: 'HB', optimized: [RECORDS, BLACKLIST], protectedDatabases: false },
    { command: 'H', optimized: [RECORDS], separateWorkingFolder: true },
];

for (const run of automaticRuns) {
    const { command, optimized, protectedDatabases = true, separateWorkingFolder = false } = run;
    const label =
        `command file ${JSON.stringify(command)} optimises ${optimized.join(' and ')} and ends` +
        (protectedDatabases ? '' : ' (databases without a password get the configured one)') +
        (separateWorkingFolder ? ' (working folder apart from the program)' : '');
    test(label, async () => {
        const setup = setUp({ command, protectedDatabases, separateWorkingFolder });
        try {
            const before = {
                [RECORDS]: snapshot(path.join(setup.program, RECORDS)),
                [BLACKLIST]: snapshot(path.join(setup.program, BLACKLIST)),
            };
            const programFiles = folderListing(setup.program).filter((name) => name !== COMMAND_FILE);
            const copy = start(setup);
            const { code, signal } = await within(copy.exited, 120000, 'the automatic run to end');
            assert.equal(signal, null, copy.output());
            assert.equal(code, 0, copy.output());
            assert.doesNotMatch(copy.output(), / failed: /);

            assert.ok(!fs.existsSync(path.join(setup.working, COMMAND_FILE)), 'the command file is consumed');
            // No temporary file stays behind, in either folder.
            assert.deepEqual(folderListing(setup.program), programFiles);
            if (separateWorkingFolder) assert.deepEqual(folderListing(setup.working), []);

            for (const name of [RECORDS, BLACKLIST]) {
                const after = snapshot(path.join(setup.program, name));
                if (optimized.includes(name)) {
                    assert.notEqual(after.sha, before[name].sha, `${name} was not rebuilt`);
                    assert.ok(after.size <= before[name].size, `${name} grew: ${before[name].size} -> ${after.size}`);
                    assert.deepEqual(after.rows, before[name].rows, `${name} lost or changed rows`);
                    // Rebuilt under the configured password, which a database
                    // without one then carries too.
                    assert.deepEqual(after.password, { none: false, configured: true }, `${name}: password`);
                } else {
                    assert.equal(after.sha, before[name].sha, `${name} was not asked for and must be untouched`);
                }
            }
        } finally {
            setup.cleanup();
        }
    });
}

for (const command of ['b', 'h', '', '\0B']) {
    test(`command file ${JSON.stringify(command)}: the window waits, the databases stay as they are`, async () => {
        const setup = setUp({ command });
        try {
            const records = sha256(path.join(setup.program, RECORDS));
            const blacklist = sha256(path.join(setup.program, BLACKLIST));
            const copy = start(setup);
            await waitFor(() => !fs.existsSync(path.join(setup.working, COMMAND_FILE)), 'the command file to be read');
            // Give an automatic run, were one started by mistake, time to show.
            await sleep(1500);
            assert.equal(copy.child.exitCode, null, `the program ended by itself:\n${copy.output()}`);
            assert.equal(sha256(path.join(setup.program, RECORDS)), records);
            assert.equal(sha256(path.join(setup.program, BLACKLIST)), blacklist);

            copy.child.kill('SIGTERM');
            const { code, signal } = await within(copy.exited, 30000, 'the program to end on SIGTERM');
            assert.deepEqual({ code, signal }, { code: 0, signal: null }, copy.output());
        } finally {
            setup.cleanup();
        }
    });
}

test('the password in compress.ini is the one the databases are opened with', async () => {
    const setup = setUp({ command: 'H' });
    try {
        // GBK file beside the program; the shipped databases want another password.
        fs.writeFileSync(path.join(setup.program, 'compress.ini'), '[Database]\r\nPassword=not-theirs\r\n');
        const records = sha256(path.join(setup.program, RECORDS));
        const listing = folderListing(setup.program).filter((name) => name !== COMMAND_FILE);
        const copy = start(setup);
        // A failed automatic run still ends the program.
        const { code, signal } = await within(copy.exited, 120000, 'the automatic run to end');
        assert.deepEqual({ code, signal }, { code: 0, signal: null }, copy.output());
        assert.equal(sha256(path.join(setup.program, RECORDS)), records, 'the wrong password opened kvo.mdb');
        assert.deepEqual(folderListing(setup.program).filter((name) => !name.endsWith('.dat')), listing);
        assert.ok(!copy.output().includes('not-theirs'), 'the password must not be shown');
        // The status is 0 all the same; standard error says what failed.
        assert.match(
            copy.output(),
            /^compress: compaction of kvo\.mdb failed: kvo\.mdb does not open with the password in compress\.ini$/m,
        );
    } finally {
        setup.cleanup();
    }
});

test('a pipe named like a database does not hold the automatic run: it ends, and the pipe stays', async () => {
    const setup = setUp({ command: 'HB' });
    try {
        const records = path.join(setup.program, RECORDS);
        fs.rmSync(records);
        execFileSync('mkfifo', [records]);
        const copy = start(setup);
        let ended;
        try {
            ended = await within(copy.exited, 60000, 'the automatic run to end');
        } finally {
            // A copy stuck in open() ignores SIGTERM.
            if (copy.child.exitCode === null && copy.child.signalCode === null) copy.child.kill('SIGKILL');
        }
        assert.deepEqual(ended, { code: 0, signal: null }, copy.output());
        assert.ok(fs.lstatSync(records).isFIFO(), 'the pipe was replaced');
        assert.match(copy.output(), /^compress: compaction of kvo\.mdb failed: kvo\.mdb is not a regular file$/m);
        assert.ok(opensWith(path.join(setup.program, BLACKLIST), PASSWORD), 'the blacklist is still compacted');
    } finally {
        setup.cleanup();
    }
});

test('without a command file the program ends at once with 0 and touches nothing', async () => {
    const setup = setUp({ command: undefined });
    try {
        const listing = folderListing(setup.program);
        const records = sha256(path.join(setup.program, RECORDS));
        const blacklist = sha256(path.join(setup.program, BLACKLIST));
        const copy = start(setup);
        const { code, signal } = await within(copy.exited, 30000, 'the program to end');
        assert.deepEqual({ code, signal }, { code: 0, signal: null }, copy.output());
        assert.equal(copy.output(), '');
        assert.deepEqual(folderListing(setup.program), listing);
        assert.equal(sha256(path.join(setup.program, RECORDS)), records);
        assert.equal(sha256(path.join(setup.program, BLACKLIST)), blacklist);
    } finally {
        setup.cleanup();
    }
});

test('a second copy started while one runs ends with 255 and leaves its command file alone', async () => {
    const setup = setUp({ command: 'b' });
    try {
        const first = start(setup);
        await waitFor(() => !fs.existsSync(path.join(setup.working, COMMAND_FILE)), 'the first copy to read its command file');
        const records = sha256(path.join(setup.program, RECORDS));
        const blacklist = sha256(path.join(setup.program, BLACKLIST));

        fs.writeFileSync(path.join(setup.working, COMMAND_FILE), 'HB');
        const second = start(setup);
        const { code, signal } = await within(second.exited, 30000, 'the second copy to end');
        assert.deepEqual({ code, signal }, { code: REFUSED, signal: null }, second.output());
        assert.equal(second.output(), '', 'refused silently');
        assert.equal(fs.readFileSync(path.join(setup.working, COMMAND_FILE), 'latin1'), 'HB');
        assert.equal(sha256(path.join(setup.program, RECORDS)), records);
        assert.equal(sha256(path.join(setup.program, BLACKLIST)), blacklist);
        assert.equal(first.child.exitCode, null, 'the first copy keeps running');

        first.child.kill('SIGTERM');
        const ended = await within(first.exited, 30000, 'the first copy to end on SIGTERM');
        assert.deepEqual(ended, { code: 0, signal: null }, first.output());

        // With the first copy gone, the next start is the one that runs.
        const next = start(setup);
        const run = await within(next.exited, 120000, 'the next start to finish its automatic run');
        assert.deepEqual(run, { code: 0, signal: null }, next.output());
        assert.ok(!fs.existsSync(path.join(setup.working, COMMAND_FILE)));
    } finally {
        setup.cleanup();
    }
});
