// Writes a table as CSV the way `mdb-export -e -b hex -D '%Y-%m-%d %H:%M:%S'`
// does, read by the independent mdb-reader package, so its output can be
// compared byte for byte with the engine's and mdbtools'. Covers the column
// types whose formatting the two tools share: Long, Integer, Byte, Text,
// Memo, DateTime and OLE/Binary; other types are refused (exit 3).
//   node mdb-reader-csv.mjs FILE TABLE [PASSWORD]     or    FILE --tables
import fs from 'node:fs';
import MDBReader from 'mdb-reader';

const [file, table, password] = process.argv.slice(2);
const reader = new MDBReader(fs.readFileSync(file), password ? { password } : {});

if (table === '--tables') {
    for (const name of reader.getTableNames()) process.stdout.write(`${name}\n`);
    process.exit(0);
}

const SUPPORTED = new Set(['long', 'integer', 'byte', 'text', 'memo', 'datetime', 'ole', 'binary']);
const t = reader.getTable(table);
const columns = t.getColumns();
for (const c of columns) {
    if (!SUPPORTED.has(c.type)) {
        process.stderr.write(`column ${c.name} has type ${c.type}, which this comparison does not format\n`);
        process.exit(3);
    }
}

const pad = (n) => String(n).padStart(2, '0');
function text(value) {
    const escaped = value.replace(/\\/g, '\\\\').replace(/\r/g, '\\r').replace(/\n/g, '\\n').replace(/\t/g, '\\t');
    return `"${escaped.replace(/"/g, '""')}"`;
}
function format(column, value) {
    if (value === null || value === undefined) return '';
    switch (column.type) {
        case 'text':
        case 'memo':
            return text(value);
        case 'datetime':
            return `"${value.getUTCFullYear()}-${pad(value.getUTCMonth() + 1)}-${pad(value.getUTCDate())} ` +
                `${pad(value.getUTCHours())}:${pad(value.getUTCMinutes())}:${pad(value.getUTCSeconds())}"`;
        case 'ole':
        case 'binary':
            return Buffer.from(value).toString('hex').toUpperCase();
        default:
            return String(value);
    }
}

const out = [columns.map((c) => c.name).join(',')];
for (const row of t.getData()) out.push(columns.map((c) => format(c, row[c.name])).join(','));
process.stdout.write(out.join('\n') + '\n');
