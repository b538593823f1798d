#!/usr/bin/env bash
# Compares the transcripts of the host conformance program built for
# different targets: every file must equal the first byte for byte. Prints
# the differences (diff -u) and fails on any; fails too when a transcript is
# missing, empty or does not end with the program's summary line.
# Usage: compare_transcripts.sh A B [C ...]
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 TRANSCRIPT TRANSCRIPT [TRANSCRIPT ...]" >&2
    exit 2
fi
status=0
for file in "$@"; do
    if [ ! -s "$file" ] || ! tail -n 1 "$file" | grep -qE '^host: [0-9]+ checks, [0-9]+ failed$'; then
        echo "$file: not a complete transcript" >&2
        status=1
    fi
done
first=$1
shift
for file in "$@"; do
    if ! diff -u --label "$first" --label "$file" "$first" "$file"; then
        status=1
    fi
done
if [ $status -eq 0 ]; then
    echo "transcripts identical: $(wc -l <"$first") lines, $(( $# + 1 )) targets"
fi
exit $status
