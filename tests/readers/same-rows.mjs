// Compares two CSV files as tables: the same header and the same rows, in
// any order, field by field after unquoting (readers differ in which fields
// they quote, not in what the fields hold). Exit 0 when they agree; else
// prints the first differences and exits 1.
//   node same-rows.mjs A.csv B.csv
import fs from 'node:fs';

function parse(text) {
    const rows = [];
    let row = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quoted) {
            if (c === '"' && text[i + 1] === '"') {
                field += '"';
                i++;
            } else if (c === '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c === '"') {
            quoted = true;
        } else if (c === ',') {
            row.push(field);
            field = '';
        } else if (c === '\n') {
            row.push(field);
            rows.push(row);
            row = [];
            field = '';
        } else {
            field += c;
        }
    }
    if (field !== '' || row.length > 0) {
        row.push(field);
        rows.push(row);
    }
    return rows;
}

const [a, b] = process.argv.slice(2).map((f) => parse(fs.readFileSync(f, 'utf8')));
const key = (row) => JSON.stringify(row);
const problems = [];
if (key(a[0] ?? []) !== key(b[0] ?? [])) problems.push(`headers differ: ${key(a[0])} / ${key(b[0])}`);
const count = new Map();
for (const row of a.slice(1)) count.set(key(row), (count.get(key(row)) ?? 0) + 1);
for (const row of b.slice(1)) count.set(key(row), (count.get(key(row)) ?? 0) - 1);
for (const [row, n] of count) {
    if (n !== 0) problems.push(`${n > 0 ? 'only in first' : 'only in second'} (${Math.abs(n)}x): ${row.slice(0, 200)}`);
}
if (problems.length) {
    console.log(`${a.length - 1} and ${b.length - 1} rows; ${problems.length} differences`);
    for (const p of problems.slice(0, 5)) console.log(p);
    process.exit(1);
}
