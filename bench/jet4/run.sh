#!/usr/bin/env bash
# The Jet 4 engine on the largest fixture, each operation against its floor
# in the same run: compaction (with its own check of the result) against
# `cp` of the file with `sync`, and `mdbtool check` against mdb-export of
# every table. The two commands of a pair take turns, and which goes first
# alternates from round to round, so a machine that drifts (another job
# starting, the page cache warming) weighs on both alike.
#   bench/jet4/run.sh [MDBTOOL] [ROUNDS]   needs ../shared/fixtures, or KVO_LARGE_XZ
#   naming the packed file (skips without it)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
mdbtool="${1:-$root/build/bin/mdbtool}"
rounds="${2:-9}"
packed="${KVO_LARGE_XZ:-$root/../shared/fixtures/generated/kvo_large.mdb.xz}"
if [[ ! -f "$packed" ]]; then
    echo "skipped: $packed is not here (the large fixture stays out of the repository)"
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
xz -dc "$packed" >"$work/kvo.mdb"
export work mdbtool

# One timed run: prints "milliseconds peak-KiB". A check that finds something
# still did all its work, so its status is not what is timed.
timed() { # command
    rm -f "$work/out.mdb" "$work/copy.mdb"
    sync
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss" bash -c "$1" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000)) $(tail -n 1 "$work/rss")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

pair() { # label-of-floor floor-command label command
    local floor_label="$1" floor="$2" label="$3" command="$4"
    : >"$work/a"
    : >"$work/b"
    for ((round = 0; round < rounds; ++round)); do
        if ((round % 2 == 0)); then
            timed "$floor" >>"$work/a"
            timed "$command" >>"$work/b"
        else
            timed "$command" >>"$work/b"
            timed "$floor" >>"$work/a"
        fi
    done
    local a b
    a=$(cut -d' ' -f1 "$work/a" | median)
    b=$(cut -d' ' -f1 "$work/b" | median)
    printf '%-40s median %7s ms  peak %7s KiB\n' "$floor_label" "$a" "$(cut -d' ' -f2 "$work/a" | sort -n | tail -n 1)"
    printf '%-40s median %7s ms  peak %7s KiB\n' "$label" "$b" "$(cut -d' ' -f2 "$work/b" | sort -n | tail -n 1)"
    printf '%-40s %s x the floor (ratio of medians, %d rounds)\n' "" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", b / a }')" "$rounds"
}

echo "kvo_large.mdb: $(stat -c %s "$work/kvo.mdb") bytes; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
pair "cp + sync of the copy (the floor)" 'cp "$work/kvo.mdb" "$work/copy.mdb" && sync "$work/copy.mdb"' \
    "mdbtool compact (incl. its check)" '"$mdbtool" compact "$work/kvo.mdb" "$work/out.mdb"'
if command -v mdb-export >/dev/null; then
    pair "mdb-export of every table" 'for t in $(mdb-tables -1 "$work/kvo.mdb"); do mdb-export "$work/kvo.mdb" "$t"; done' \
        "mdbtool check" '"$mdbtool" check "$work/kvo.mdb"'
fi
cp "$work/kvo.mdb" "$work/clear.mdb"
start=$(date +%s%N)
"$mdbtool" exec "$work/clear.mdb" "DELETE * FROM kvotable" >/dev/null
printf '%-40s %7d ms (once)\n' "mdbtool exec DELETE * FROM kvotable" $((($(date +%s%N) - start) / 1000000))
