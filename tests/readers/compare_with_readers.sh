#!/usr/bin/env bash
# Reads every fixture with the engine (mdbtool export) and with two
# independent readers, mdbtools' mdb-export and the mdb-reader package, and
# requires the same rows in each table; then does the same after the engine
# deleted all rows of each user table in turn (the table must read empty in
# all three, the others unchanged), and after the engine compacted the
# fixture and the fixture with every user table cleared. Every file the
# engine wrote must pass its own check (`mdbtool check`) as well. With
# CRAFT_TOOL, the crafted databases of the engine's tests (stale counters,
# junk in the global usage map, ...) are deleted from and compacted the same
# way; their sources are not compared, since stale counters are what they
# are made of.
#   compare_with_readers.sh MDBTOOL FIXTURE_DIR [CRAFT_TOOL]
set -euo pipefail
mdbtool="$1"
fixtures="$2"
craft="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
command -v mdb-export >/dev/null || { echo "mdb-export is missing: install Debian's mdbtools" >&2; exit 1; }
[[ -d "$here/node_modules/mdb-reader" ]] || { echo "run npm ci in $here" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
export LC_ALL=C.UTF-8

compare_table() { # file table password
    local file="$1" table="$2" password="$3"
    if ! "$mdbtool" export "$file" "$table" --password "$password" >"$work/ours.csv" 2>"$work/err.txt"; then
        echo "FAIL mdbtool cannot export $(basename "$file") $table: $(cat "$work/err.txt")"
        failures=$((failures + 1))
        return
    fi
    mdb-export -e -b hex -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' "$file" "$table" >"$work/mdbtools.csv"
    if ! node "$here/same-rows.mjs" "$work/ours.csv" "$work/mdbtools.csv" >"$work/diff.txt"; then
        echo "FAIL mdbtools disagrees: $(basename "$file") $table"; cat "$work/diff.txt"; failures=$((failures + 1))
    fi
    local status=0
    node "$here/mdb-reader-csv.mjs" "$file" "$table" "$password" >"$work/reader.csv" 2>/dev/null || status=$?
    if [[ $status -eq 0 ]]; then
        if ! node "$here/same-rows.mjs" "$work/ours.csv" "$work/reader.csv" >"$work/diff.txt"; then
            echo "FAIL mdb-reader disagrees: $(basename "$file") $table"; cat "$work/diff.txt"; failures=$((failures + 1))
        fi
    elif [[ $status -ne 3 ]]; then # 3: column types the comparison does not format
        echo "FAIL mdb-reader cannot read $(basename "$file") $table"; failures=$((failures + 1))
    fi
}

password_of() { # file name -> its password from expected.tsv
    awk -F'\t' -v f="$1" '$2 == f { print $4; exit }' "$fixtures/expected.tsv"
}

tables_of() {
    mdb-tables -1 "$1"
}

check_written() { # file password label
    if ! "$mdbtool" check "$1" --password "$2" >"$work/check.txt" 2>&1; then
        # A crafted source's damage that compaction repairs stays until it
        # is compacted; an edit must add nothing else.
        if [[ -n "${crafted_run:-}" ]] &&
            ! grep -v -q "(compacting the database repairs this)" "$work/check.txt"; then
            return
        fi
        echo "FAIL check of $3: $(head -5 "$work/check.txt")"; failures=$((failures + 1))
    fi
}

compare_compacted() { # source password label
    local source="$1" password="$2" label="$3"
    local out="$work/compacted.mdb"
    rm -f "$out"
    if ! "$mdbtool" compact "$source" "$out" --password "$password" >/dev/null 2>"$work/err.txt"; then
        echo "FAIL compact $label: $(cat "$work/err.txt")"; failures=$((failures + 1)); return
    fi
    check_written "$out" "$password" "$label compacted"
    while IFS= read -r table; do
        "$mdbtool" export "$source" "$table" --password "$password" >"$work/before.csv"
        "$mdbtool" export "$out" "$table" --password "$password" >"$work/after.csv"
        if ! node "$here/same-rows.mjs" "$work/before.csv" "$work/after.csv" >"$work/diff.txt"; then
            echo "FAIL compaction changed $label $table"; cat "$work/diff.txt"; failures=$((failures + 1))
        fi
        compare_table "$out" "$table" "$password"
        checked=$((checked + 1))
    done < <(tables_of "$source")
}

compare_deletes() { # file password: each user table of a copy emptied in turn
    local fixture="$1" password="$2" name
    name="$(basename "$1")"
    while IFS= read -r cleared; do
        copy="$work/$name"
        cp "$fixture" "$copy"
        chmod u+w "$copy"
        if ! "$mdbtool" exec "$copy" "DELETE * FROM [$cleared]" --password "$password" >/dev/null 2>"$work/err.txt"; then
            # Refusals the engine makes by design: rows another table refers
            # to through a relationship that does not cascade, and a global
            # usage map only a compaction can rebuild.
            grep -q -e "includes related records" -e "compact the database first" "$work/err.txt" && continue
            echo "FAIL delete $name $cleared: $(cat "$work/err.txt")"; failures=$((failures + 1)); continue
        fi
        while IFS= read -r table; do
            compare_table "$copy" "$table" "$password"
            checked=$((checked + 1))
        done < <(tables_of "$copy")
        check_written "$copy" "$password" "$name without the rows of $cleared"
        rows="$(mdb-export "$copy" "$cleared" | tail -n +2 | wc -l)"
        [[ "$rows" == 0 ]] || { echo "FAIL $name $cleared still has $rows rows for mdbtools"; failures=$((failures + 1)); }
    done < <(tables_of "$fixture")
}

compare_cleared_compacted() { # file password
    local fixture="$1" password="$2" name
    name="$(basename "$1")"
    cleared_copy="$work/cleared-$name"
    cp "$fixture" "$cleared_copy"
    chmod u+w "$cleared_copy"
    while IFS= read -r table; do
        "$mdbtool" exec "$cleared_copy" "DELETE * FROM [$table]" --password "$password" >/dev/null 2>&1 || true
    done < <(tables_of "$fixture")
    compare_compacted "$cleared_copy" "$password" "$name cleared"
    rm -f "$cleared_copy"
}

checked=0
for fixture in "$fixtures"/*.mdb; do
    name="$(basename "$fixture")"
    password="$(password_of "$name")"
    while IFS= read -r table; do
        compare_table "$fixture" "$table" "$password"
        checked=$((checked + 1))
    done < <(tables_of "$fixture")
    compare_deletes "$fixture" "$password"
    compare_compacted "$fixture" "$password" "$name"
    compare_cleared_compacted "$fixture" "$password"
done

if [[ -n "$craft" ]]; then
    mkdir "$work/crafted"
    "$craft" "$work/crafted" >"$work/crafted.tsv"
    crafted_run=1
    while IFS=$'\t' read -r name password; do
        crafted="$work/crafted/$name"
        compare_deletes "$crafted" "$password"
        compare_compacted "$crafted" "$password" "$name"
        compare_cleared_compacted "$crafted" "$password"
    done <"$work/crafted.tsv"
fi
echo "$checked table reads compared, $failures failures"
[[ $failures -eq 0 ]]
