#!/usr/bin/env bash
# The Jet 4 engine on the largest fixture, each against its floor in the same
# run: compaction (with its own check of the result) against `cp` of the file,
# clearing a table, and `mdbtool check` against mdb-export of every table.
#   bench/jet4/run.sh [MDBTOOL]        needs ../shared/fixtures (skips without it)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
mdbtool="${1:-$root/build/bin/mdbtool}"
packed="$root/../shared/fixtures/generated/kvo_large.mdb.xz"
if [[ ! -f "$packed" ]]; then
    echo "skipped: $packed is not here (the large fixture stays out of the repository)"
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
xz -dc "$packed" >"$work/kvo.mdb"
size_mib=$(( $(stat -c %s "$work/kvo.mdb") / 1048576 ))

# Best of three wall-clock runs, in milliseconds; also the peak RSS of the last.
measure() { # label command...
    local label="$1"; shift
    local best=0
    for _ in 1 2 3; do
        rm -f "$work/out.mdb" "$work/copy.mdb"
        sync
        local start end
        start=$(date +%s%N)
        # A check that finds something still did all its work: time it too.
        /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null || true
        end=$(date +%s%N)
        local ms=$(( (end - start) / 1000000 ))
        if [[ $best -eq 0 || $ms -lt $best ]]; then best=$ms; fi
    done
    printf '%-44s %8d ms %8d KiB peak\n' "$label" "$best" "$(tail -n 1 "$work/rss")"
}

echo "kvo_large.mdb: ${size_mib} MiB"
# The floor: one read and one write, flushed to disk as a compaction's result is.
measure "cp + sync of the copy (the floor)" bash -c "cp '$work/kvo.mdb' '$work/copy.mdb' && sync '$work/copy.mdb'"
measure "mdbtool compact (incl. its check)" "$mdbtool" compact "$work/kvo.mdb" "$work/out.mdb"
measure "mdbtool check" "$mdbtool" check "$work/kvo.mdb"
measure "mdb-export of every table" bash -c "for t in \$(mdb-tables -1 '$work/kvo.mdb'); do mdb-export '$work/kvo.mdb' \$t; done"
cp "$work/kvo.mdb" "$work/clear.mdb"
start=$(date +%s%N)
"$mdbtool" exec "$work/clear.mdb" "DELETE * FROM kvotable" >/dev/null
printf '%-44s %8d ms\n' "mdbtool exec DELETE * FROM kvotable" $(( ($(date +%s%N) - start) / 1000000 ))
