#!/usr/bin/env bash
# Kills a delete of every row at random moments and requires, each time, a
# database that reads whole with either all of the table's rows or none, and
# the other table untouched; the copy a killed delete leaves beside it must be
# mentioned by `mdbtool check` and removed by the next delete.
#   interrupted_delete.sh MDBTOOL FIXTURE_DIR [ROUNDS]
set -euo pipefail
mdbtool="$1"
fixture="$2/kvo_small.mdb"
rounds="${3:-40}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

count_rows() {
    "$mdbtool" export "$1" "$2" | tail -n +2 | wc -l
}
other_before="$("$mdbtool" export "$fixture" readingdate | sha256sum)"
all_rows="$(count_rows "$fixture" kvotable)"

# How long an uninterrupted delete takes, to spread the kills over it.
cp "$fixture" "$work/timing.mdb"; chmod u+w "$work/timing.mdb"
start=$(date +%s%N)
"$mdbtool" exec "$work/timing.mdb" "DELETE * FROM kvotable" >/dev/null
span_us=$(( ($(date +%s%N) - start) / 1000 + 1 ))

failures=0; none=0; all=0; leftovers=0
for ((round = 0; round < rounds; round++)); do
    db="$work/kvo.mdb"
    rm -f "$work"/kvo.mdb*
    cp "$fixture" "$db"; chmod u+w "$db"
    "$mdbtool" exec "$db" "DELETE * FROM kvotable" >/dev/null 2>&1 &
    pid=$!
    delay_us=$(( RANDOM * 32768 + RANDOM ))
    delay_us=$(( delay_us % (span_us + span_us / 4 + 1) ))
    sleep "$(printf '0.%06d' "$delay_us")"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true

    if ! rows="$(count_rows "$db" kvotable 2>"$work/err.txt")"; then
        echo "round $round: the database cannot be read: $(cat "$work/err.txt")"; failures=$((failures + 1)); continue
    fi
    case "$rows" in
        0) none=$((none + 1)) ;;
        "$all_rows") all=$((all + 1)) ;;
        *) echo "round $round: $rows of $all_rows rows left"; failures=$((failures + 1)) ;;
    esac
    if [[ "$("$mdbtool" export "$db" readingdate | sha256sum)" != "$other_before" ]]; then
        echo "round $round: the other table changed"; failures=$((failures + 1))
    fi
    if ! "$mdbtool" check "$db" >"$work/check.txt" 2>&1; then
        echo "round $round: check: $(head -3 "$work/check.txt")"; failures=$((failures + 1))
    fi
    left=("$work"/kvo.mdb.*.tmp)
    if [[ -e "${left[0]}" ]]; then
        leftovers=$((leftovers + 1))
        if ! grep -q -F "temporary copy ${left[0]}: left by" "$work/check.txt"; then
            echo "round $round: check does not mention ${left[0]}"; failures=$((failures + 1))
        fi
        "$mdbtool" exec "$db" "DELETE * FROM kvotable" >/dev/null
        if compgen -G "$work/kvo.mdb.*.tmp" >/dev/null; then
            echo "round $round: the next delete left $(ls "$work"/kvo.mdb.*.tmp)"; failures=$((failures + 1))
        fi
    fi
done
echo "$rounds interrupted deletes: $all left every row, $none left none, $leftovers left a copy, $failures broken"
[[ $failures -eq 0 ]]
