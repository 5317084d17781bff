// Writes a table as CSV the way `mdb-export -e -b hex -D '%Y-%m-%d %H:%M:%S'`
// does, read by the independent mdb-reader package, so its output can be
// compared byte for byte with the engine's and mdbtools'. Covers the column
// types whose formatting the two tools share: Long, Integer, Byte, Text,
// Memo, DateTime and OLE/Binary; other types are refused (exit 3).
//   node mdb-reader-csv.mjs FILE TABLE [PASSWORD]     or    FILE --tables
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import MDBReader from 'mdb-reader';

const SUPPORTED = new Set(['long', 'integer', 'byte', 'text', 'memo', 'datetime', 'ole', 'binary']);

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

export function openFile(file, password) {
    return new MDBReader(fs.readFileSync(file), password ? { password } : {});
}

// The table as CSV, or { unsupported } naming a column this comparison does
// not format. Throws when the reader cannot read the table.
export function tableCsv(reader, table) {
    const t = reader.getTable(table);
    const columns = t.getColumns();
    for (const c of columns) {
        if (!SUPPORTED.has(c.type)) return { unsupported: `column ${c.name} has type ${c.type}, which this comparison does not format` };
    }
    const out = [columns.map((c) => c.name).join(',')];
    for (const row of t.getData()) out.push(columns.map((c) => format(c, row[c.name])).join(','));
    return { csv: out.join('\n') + '\n' };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const [file, table, password] = process.argv.slice(2);
    const reader = openFile(file, password);
    if (table === '--tables') {
        for (const name of reader.getTableNames()) process.stdout.write(`${name}\n`);
        process.exit(0);
    }
    const { csv, unsupported } = tableCsv(reader, table);
    if (unsupported) {
        process.stderr.write(`${unsupported}\n`);
        process.exit(3);
    }
    process.stdout.write(csv);
}
