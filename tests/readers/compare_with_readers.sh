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
#
# With --engine-only the independent readers are left out: the engine still
# reads, deletes from, compacts and checks every file, and a compaction must
# keep every table's rows. The sanitizer build runs that: the readers are
# not what it instruments, and the plain build compares with them already.
#
# Each file is read once by mdb-reader for all its tables (one node process
# a file), and the fixtures are taken JOBS at a time (default 2).
#   compare_with_readers.sh [--engine-only] MDBTOOL FIXTURE_DIR [CRAFT_TOOL]
set -euo pipefail
engine_only=""
if [[ "${1:-}" == --engine-only ]]; then
    engine_only=--engine-only
    shift
fi
mdbtool="$1"
fixtures="$2"
craft="${3:-}"
parallel="${JOBS:-2}"
here="$(cd "$(dirname "$0")" && pwd)"
command -v mdb-tables >/dev/null || { echo "mdb-tables is missing: install Debian's mdbtools" >&2; exit 1; }
[[ -n "$engine_only" || -d "$here/node_modules/mdb-reader" ]] || { echo "run npm ci in $here" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

fail() {
    echo "FAIL $*"
}

tables_of() {
    mdb-tables -1 "$1"
}

# Every table of `file` as the engine, mdbtools and mdb-reader read it. With
# `source`, each table must also read as the engine reads it there; with
# `emptied`, that table must have no rows.
compare_file() { # file password label [source] [emptied]
    local file="$1" password="$2" label="$3" source="${4:-}" emptied="${5:-}" dir table i=0
    dir="$(mktemp -d "$job_work/read.XXXXXX")"
    tables_of "${source:-$file}" >"$dir/tables"
    while IFS= read -r table; do
        i=$((i + 1))
        echo "READ"
        if ! "$mdbtool" export "$file" "$table" --password "$password" >"$dir/$i.ours.csv" 2>"$dir/err.txt"; then
            fail "mdbtool cannot export $label $table: $(cat "$dir/err.txt")"
            rm -f "$dir/$i.ours.csv"
            continue
        fi
        if [[ -n "$source" ]]; then
            if ! "$mdbtool" export "$source" "$table" --password "$password" >"$dir/$i.before.csv" 2>"$dir/err.txt"; then
                fail "mdbtool cannot export $label's source $table: $(cat "$dir/err.txt")"
                rm -f "$dir/$i.before.csv"
            fi
        fi
        if [[ -z "$engine_only" ]]; then
            mdb-export -e -b hex -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' "$file" "$table" >"$dir/$i.mdbtools.csv"
        fi
    done <"$dir/tables"
    if ((i > 0)); then
        node "$here/compare-tables.mjs" "$file" "$password" "$label" "$dir" $engine_only ${emptied:+--empty "$emptied"}
    fi
    rm -rf "$dir"
}

check_written() { # file password label
    if ! "$mdbtool" check "$1" --password "$2" >"$job_work/check.txt" 2>&1; then
        # A crafted source's damage that compaction repairs stays until it
        # is compacted; an edit must add nothing else.
        if [[ -n "$crafted_run" ]] &&
            ! grep -v -q "(compacting the database repairs this)" "$job_work/check.txt"; then
            return
        fi
        fail "check of $3: $(head -5 "$job_work/check.txt")"
    fi
}

compare_compacted() { # source password label
    local source="$1" password="$2" label="$3"
    local out="$job_work/compacted.mdb"
    rm -f "$out"
    if ! "$mdbtool" compact "$source" "$out" --password "$password" >/dev/null 2>"$job_work/err.txt"; then
        fail "compact $label: $(cat "$job_work/err.txt")"
        return
    fi
    check_written "$out" "$password" "$label compacted"
    compare_file "$out" "$password" "$label compacted" "$source"
}

compare_deletes() { # file password: each user table of a copy emptied in turn
    local fixture="$1" password="$2" name cleared copy
    name="$(basename "$1")"
    while IFS= read -r cleared; do
        copy="$job_work/$name"
        cp "$fixture" "$copy"
        chmod u+w "$copy"
        if ! "$mdbtool" exec "$copy" "DELETE * FROM [$cleared]" --password "$password" >/dev/null 2>"$job_work/err.txt"; then
            # Refusals the engine makes by design: rows another table refers
            # to through a relationship that does not cascade, and a global
            # usage map only a compaction can rebuild.
            grep -q -e "includes related records" -e "compact the database first" "$job_work/err.txt" && continue
            fail "delete $name $cleared: $(cat "$job_work/err.txt")"
            continue
        fi
        compare_file "$copy" "$password" "$name without $cleared" "" "$cleared"
        check_written "$copy" "$password" "$name without the rows of $cleared"
    done < <(tables_of "$fixture")
}

compare_cleared_compacted() { # file password
    local fixture="$1" password="$2" name cleared_copy table
    name="$(basename "$1")"
    cleared_copy="$job_work/cleared-$name"
    cp "$fixture" "$cleared_copy"
    chmod u+w "$cleared_copy"
    while IFS= read -r table; do
        "$mdbtool" exec "$cleared_copy" "DELETE * FROM [$table]" --password "$password" >/dev/null 2>&1 || true
    done < <(tables_of "$fixture")
    compare_compacted "$cleared_copy" "$password" "$name cleared"
    rm -f "$cleared_copy"
}

# One fixture (kind "fixture") or crafted database ("crafted"), in a folder
# of its own; what it finds goes to standard output, and DONE last: a job
# that a failing command ended (set -e) says nothing more.
run_job() { # kind file password
    local kind="$1" file="$2" password="$3"
    echo "JOB $(basename "$file")"
    job_work="$(mktemp -d "$work/job.XXXXXX")"
    crafted_run=""
    if [[ "$kind" == fixture ]]; then
        compare_file "$file" "$password" "$(basename "$file")"
    else
        crafted_run=1
    fi
    compare_deletes "$file" "$password"
    compare_compacted "$file" "$password" "$(basename "$file")"
    compare_cleared_compacted "$file" "$password"
    rm -rf "$job_work"
    echo "DONE"
}

password_of() { # file name -> its password from expected.tsv
    awk -F'\t' -v f="$1" '$2 == f { print $4; exit }' "$fixtures/expected.tsv"
}

: >"$work/jobs"
for fixture in "$fixtures"/*.mdb; do
    printf 'fixture\t%s\t%s\n' "$fixture" "$(password_of "$(basename "$fixture")")" >>"$work/jobs"
done
if [[ -n "$craft" ]]; then
    mkdir "$work/crafted"
    "$craft" "$work/crafted" >"$work/crafted.tsv"
    while IFS=$'\t' read -r name password; do
        printf 'crafted\t%s\t%s\n' "$work/crafted/$name" "$password" >>"$work/jobs"
    done <"$work/crafted.tsv"
fi

# The largest files first, so that no long one starts last.
n=0
while IFS=$'\t' read -r kind file password; do
    n=$((n + 1))
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
    run_job "$kind" "$file" "$password" >"$work/out.$n" 2>&1 &
done < <(while IFS=$'\t' read -r kind file password; do
    printf '%s\t%s\t%s\t%s\n' "$(stat -c %s "$file")" "$kind" "$file" "$password"
done <"$work/jobs" | sort -t$'\t' -k1,1nr -s | cut -f2-)
wait

for out in "$work"/out.*; do
    [[ "$(tail -n 1 "$out")" == DONE ]] || echo "FAIL the job for $(head -n 1 "$out" | cut -c5-) ended early" >>"$out"
done
cat "$work"/out.* | grep -v -e '^READ$' -e '^DONE$' -e '^JOB ' || true
checked="$(cat "$work"/out.* | grep -c '^READ$' || true)"
failures="$(cat "$work"/out.* | grep -c '^FAIL' || true)"
echo "$checked table reads compared${engine_only:+ (engine only)}, $failures failures"
[[ $failures -eq 0 ]]
