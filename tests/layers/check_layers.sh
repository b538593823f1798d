#!/usr/bin/env bash
# The library's layers, checked from its sources against the one table of
# them, in docs/architecture.md ("The rule of direction"). Each row names a
# folder, its public headers and the folders it may include. Every include of
# a folder's sources, in both forms ("dir/..." and <docrt/...>, a public
# header counting as the folder of its row), points into the folder itself or
# one its row allows, and so does every include of a public header; each
# allowed folder is a row above, so the include graph has the platform at the
# bottom, start-up at the top and no circle. Every folder the build compiles
# (cmake/sources.cmake) and every public header has its place in the table.
# Compiler or system switches (_WIN32, _MSC_VER) appear only in the public
# api.h and win32.h, the platform layer and the probe. Each entry of the
# system-call table (platform/syscalls.h) names the POSIX source that
# defines it.
# Usage: check_layers.sh [REPOSITORY]
set -uo pipefail
cd "${1:-$(dirname "$0")/../..}"
table=docs/architecture.md
status=0
fail() {
    echo "$*"
    status=1
}

declare -A allowed=() # folder -> the folders it may include, itself first
declare -A home=()    # public header -> the folder of its row
# The names in backticks of one cell, without a folder's trailing slash.
names() { grep -oE '`[^`]+`' <<<"$1" | tr -d '`' | sed 's|/$||'; }

# The table: the lines starting with | that follow the marker comment.
rows=$(awk '/<!-- layers:/ { on = 1; next } on && /^\|/ { print; next } on { exit }' "$table")
[ -n "$rows" ] && grep -q '^| `' <<<"$rows" || { echo "$table: no layer table"; exit 1; }
while IFS='|' read -r _ folder_cell headers_cell uses_cell _; do
    folder=$(names "$folder_cell")
    [ -n "$folder" ] || continue # the heading and its rule
    [ -z "${allowed[$folder]+set}" ] || fail "$table: $folder/ has two rows"
    list="$folder"
    for use in $(names "$uses_cell"); do
        [ -n "${allowed[$use]+set}" ] || fail "$table: $folder/ may include $use/, which is no row above it"
        list+=" $use"
    done
    allowed[$folder]=$list
    for header in $(names "$headers_cell"); do
        [ -z "${home[$header]+set}" ] || fail "$table: $header is in two rows"
        [ -f "include/docrt/$header" ] || fail "$table: include/docrt/$header does not exist"
        home[$header]=$folder
    done
done <<<"$rows"

for folder in $(sed -nE 's/^ *foreach\(dir (.*)\)$/\1/p' cmake/sources.cmake); do
    [ -n "${allowed[$folder]+set}" ] || fail "$table: $folder/ (cmake/sources.cmake) has no row"
done
for path in include/docrt/*.h; do
    [ -n "${home[${path##*/}]+set}" ] || fail "$table: ${path##*/} is in no row"
done

# The folder an include points into: "dir/..." is dir, <docrt/name.h> the
# folder of the header's row; empty for any other include.
target_of() {
    case $1 in
    '"'*/*) local dir=${1#\"}; echo "${dir%%/*}" ;;
    '<docrt/'*) local name=${1#<docrt/}; echo "${home[${name%>}]:-?${name%>}}" ;;
    esac
}
allows() { # folder target
    local ok
    for ok in ${allowed[$1]}; do [ "$2" = "$ok" ] && return 0; done
    return 1
}
# file:line:include lines of the files under the given paths.
includes() {
    grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[a-z_0-9]+/[^"]*"|<docrt/[^>]+>)' "$@" \
        --include='*.cpp' --include='*.h' --include='*.inl' |
        sed -E 's/^([^:]+:[0-9]+:)[[:space:]]*#[[:space:]]*include[[:space:]]*/\1/'
}
check() { # folder file line include
    local target
    target=$(target_of "$4")
    if [[ $target == \?* ]]; then
        fail "$2:$3: $4 is no public header of the table"
    elif ! allows "$1" "$target"; then
        fail "$2:$3: $1/ must not include $4 ($target/ is not below it)"
    fi
}

for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || { fail "$table: $folder/ does not exist"; continue; }
    while IFS=: read -r file line include; do
        check "$folder" "$file" "$line" "$include"
    done < <(includes "$folder")
done
while IFS=: read -r file line include; do
    header=${file##*/}
    if [[ $include == '"'* ]]; then
        fail "$file:$line: a public header includes no internal header ($include)"
    elif [ -n "${home[$header]+set}" ]; then
        check "${home[$header]}" "$file" "$line" "$include"
    fi
done < <(includes include/docrt)

switches=$(grep -rlE '\b(_WIN32|_MSC_VER)\b' include memory errors progress text streams framebuffer startup |
           grep -vE '^include/docrt/(api|win32)\.h$')
if [ -n "$switches" ]; then
    echo "system or compiler switches outside api.h, win32.h, platform/ and probe/:"
    echo "$switches"
    status=1
fi
# Each line of the system-call table names the POSIX source that defines the
# call (an editor's go-to-definition on `calls.Name` stops at that line).
calls=platform/syscalls.h
while read -r line; do
    if [[ $line =~ ^X\(([A-Za-z0-9_]+),.*/\*\ (platform/posix/[a-z_0-9]+\.cpp)\ \*/ ]]; then
        name=${BASH_REMATCH[1]} source=${BASH_REMATCH[2]}
        grep -qE "^(extern \"C\" )?[A-Za-z_][A-Za-z_0-9]*( [A-Za-z_]+)? \*?$name\(" "$source" 2>/dev/null ||
            fail "$calls: $name is not defined in $source"
    else
        fail "$calls: a system call names no POSIX source: $line"
    fi
done < <(sed -nE 's/^[[:space:]]*(X\(.*)$/\1/p' "$calls")

[ $status -eq 0 ] && echo "layers: every include points down the table of $table, switches only in the platform's places, each system call's POSIX source named"
exit $status
