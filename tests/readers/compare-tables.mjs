// Compares every table of one file as the three readers read it, so that
// mdb-reader opens the file once for all its tables (and node starts once):
// the engine's and mdbtools' exports lie in DIR, written by the script.
//   node compare-tables.mjs FILE PASSWORD LABEL DIR [--engine-only] [--empty TABLE]
// DIR/tables names the tables, one a line; for the n-th (from 1):
//   n.ours.csv      the engine's export; missing when it failed (reported already)
//   n.mdbtools.csv  mdb-export's, except with --engine-only
//   n.before.csv    optional: the engine's export of the file a compaction
//                   started from, which the table must read as still
// --engine-only leaves out mdbtools and mdb-reader; --empty names a table
// that must have no rows. Prints a FAIL line, and what differs, for each
// disagreement; exits 0 all the same.
import fs from 'node:fs';
import path from 'node:path';
import { openFile, tableCsv } from './mdb-reader-csv.mjs';
import { rowDifferences } from './same-rows.mjs';

const args = process.argv.slice(2);
const [file, password, label, dir] = args;
const engineOnly = args.includes('--engine-only');
const emptied = args.includes('--empty') ? args[args.indexOf('--empty') + 1] : null;
const read = (name) => (fs.existsSync(path.join(dir, name)) ? fs.readFileSync(path.join(dir, name), 'utf8') : null);
const tables = (read('tables') ?? '').split('\n').filter((t) => t !== '');

const report = (line, details = []) => {
    for (const l of [`FAIL ${line}`, ...details]) process.stdout.write(`${l}\n`);
};
const compare = (a, b, what) => {
    const lines = rowDifferences(a, b);
    if (lines.length) report(what, lines);
};

let reader = null;
let readerError = null;
if (!engineOnly) {
    try {
        reader = openFile(file, password);
    } catch (error) {
        readerError = error;
    }
}

tables.forEach((table, i) => {
    const ours = read(`${i + 1}.ours.csv`);
    if (ours === null) return;
    const before = read(`${i + 1}.before.csv`);
    if (before !== null) compare(before, ours, `compaction changed ${label} ${table}`);
    if (table === emptied) {
        const rows = (engineOnly ? ours : read(`${i + 1}.mdbtools.csv`)).split('\n').filter((l) => l !== '').length - 1;
        if (rows !== 0) report(`${label} ${table} still has ${rows} rows for ${engineOnly ? 'the engine' : 'mdbtools'}`);
    }
    if (engineOnly) return;
    compare(ours, read(`${i + 1}.mdbtools.csv`), `mdbtools disagrees: ${label} ${table}`);
    let result = null;
    try {
        if (readerError) throw readerError;
        result = tableCsv(reader, table);
    } catch {
        report(`mdb-reader cannot read ${label} ${table}`);
        return;
    }
    // Column types the comparison does not format are left to the others.
    if (result.csv !== undefined) compare(ours, result.csv, `mdb-reader disagrees: ${label} ${table}`);
});
