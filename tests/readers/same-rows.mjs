// Compares two CSV texts as tables: the same header and the same rows, in
// any order, field by field after unquoting (readers differ in which fields
// they quote, not in what the fields hold). On its own it compares two
// files: exit 0 when they agree; else it prints the first differences and
// exits 1.
//   node same-rows.mjs A.csv B.csv
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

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

// What tells the two tables apart, at most five lines after a count; empty
// when they agree.
export function rowDifferences(textA, textB) {
    const [a, b] = [parse(textA), parse(textB)];
    const key = (row) => JSON.stringify(row);
    const problems = [];
    if (key(a[0] ?? []) !== key(b[0] ?? [])) problems.push(`headers differ: ${key(a[0])} / ${key(b[0])}`);
    const count = new Map();
    for (const row of a.slice(1)) count.set(key(row), (count.get(key(row)) ?? 0) + 1);
    for (const row of b.slice(1)) count.set(key(row), (count.get(key(row)) ?? 0) - 1);
    for (const [row, n] of count) {
        if (n !== 0) problems.push(`${n > 0 ? 'only in first' : 'only in second'} (${Math.abs(n)}x): ${row.slice(0, 200)}`);
    }
    if (!problems.length) return [];
    return [`${a.length - 1} and ${b.length - 1} rows; ${problems.length} differences`, ...problems.slice(0, 5)];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const lines = rowDifferences(...process.argv.slice(2, 4).map((f) => fs.readFileSync(f, 'utf8')));
    for (const line of lines) console.log(line);
    process.exit(lines.length ? 1 : 0);
}
