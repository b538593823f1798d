#!/bin/sh
# Compares the dynamic symbols that libdocrt.so defines (demangled) with the
# reviewed list. Any difference fails and shows as a diff: an export that
# appears (a leak of an internal name) or disappears (a break of the
# interface). After an intended change of the interface, regenerate the list:
#   tests/exports/check_linux_exports.sh build/linux-x64/lib/libdocrt.so \
#       tests/exports/linux-x64.txt --update
set -eu
library=$1
expected=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort -u >"$actual"
if [ "${3:-}" = "--update" ]; then
    cp "$actual" "$expected"
    exit 0
fi
if ! diff -u "$expected" "$actual"; then
    echo "libdocrt.so exports differ from $expected (- reviewed, + built)" >&2
    exit 1
fi
echo "libdocrt.so exports: $(wc -l <"$actual") names, as reviewed"
