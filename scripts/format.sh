#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format-14 and the repository's
# .clang-format: every *.cpp and *.h file that git tracks or would track
# (untracked files that are not ignored, so a new file is formatted before
# its first commit); outside a git checkout, every one outside build/.
#   scripts/format.sh            formats them in place
#   scripts/format.sh --check    changes nothing; lists what is not formatted
#                                and fails (the format step of scripts/test-all.sh)
#   scripts/format.sh FILE...    formats only the files named
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
if ! command -v clang-format-14 >/dev/null; then
    echo "format: clang-format-14 is missing (scripts/setup.sh installs it)" >&2
    exit 2
fi

sources() {
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@"
    elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
            while IFS= read -r file; do [ -f "$file" ] && echo "$file"; done
    else
        find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
    fi
}

if [ $check -eq 1 ]; then
    sources "$@" | xargs -d '\n' clang-format-14 --dry-run -Werror
else
    sources "$@" | xargs -d '\n' clang-format-14 -i
fi
