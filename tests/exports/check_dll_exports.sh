#!/bin/sh
# Compares the export table of the Microsoft-ABI docrt.dll with the reviewed
# list: each decorated name with its demangled declaration, so a change of
# the interface shows in a diff as a declaration a reader can review. The
# aliases under the `unsigned short` names (for hosts compiled with wchar_t
# as unsigned short) are checked against their own reviewed list, and each
# must name the same routine (the same address) as its wchar_t original.
#   check_dll_exports.sh DLL EXPORTS_LIST BUILT_ALIASES ALIASES_LIST [--update]
set -eu
dll=$1
expected=$2
built_aliases=$3
expected_aliases=$4
readobj=${LLVM_READOBJ:-llvm-readobj-14}
undname=${LLVM_UNDNAME:-llvm-undname-14}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Name and address of every named export.
"$readobj" --coff-exports "$dll" | awk '
    /^ *Name: / { name = $2 }
    /^ *RVA: / { if (name != "") print name "\t" $2; name = "" }' | LC_ALL=C sort >"$work/rva"
cut -f1 "$work/rva" >"$work/names"
# llvm-undname prints each name, then its declaration, then a blank line.
"$undname" <"$work/names" | awk 'NF == 0 { next } { if (n++ % 2 == 0) name = $0; else print name "\t" $0 }' \
    >"$work/exports"

if [ "${5:-}" = "--update" ]; then
    cp "$work/exports" "$expected"
    LC_ALL=C sort "$built_aliases" >"$expected_aliases"
    exit 0
fi

status=0
if ! diff -u "$expected" "$work/exports"; then
    echo "docrt.dll exports differ from $expected (- reviewed, + built)" >&2
    status=1
fi
LC_ALL=C sort "$built_aliases" >"$work/aliases"
if ! diff -u "$expected_aliases" "$work/aliases"; then
    echo "the unsigned short aliases differ from $expected_aliases (- reviewed, + built)" >&2
    status=1
fi
# Every alias is the same routine as its original.
while IFS="$(printf '\t')" read -r alias original declaration; do
    a=$(awk -F'\t' -v n="$alias" '$1 == n { print $2 }' "$work/rva")
    o=$(awk -F'\t' -v n="$original" '$1 == n { print $2 }' "$work/rva")
    if [ -z "$a" ] || [ "$a" != "$o" ]; then
        echo "alias $alias ($a) is not the routine $original ($o): $declaration" >&2
        status=1
    fi
done <"$work/aliases"
[ $status -eq 0 ] && echo "docrt.dll exports: $(wc -l <"$work/exports") names ($(wc -l <"$work/aliases") of them aliases), as reviewed"
exit $status
