#!/usr/bin/env bash
# Runs builds of bmp_invert for different targets on the same jobs and
# requires byte-identical images: for each bit depth the sample each build
# writes, its default inversion, and a rectangle that starts inside a byte.
# Each argument is one build's command with an absolute path (e.g.
# "$PWD/build/linux-x64/bin/bmp_invert" or "wine $PWD/build/win32/bin/bmp_invert.exe");
# each runs in a folder of its own.
# Usage: compare_bmp_invert.sh COMMAND COMMAND [COMMAND ...]
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 COMMAND COMMAND [COMMAND ...]" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commands=("$@")
status=0
images=0
for bpp in 1 8 24 32; do
    for i in "${!commands[@]}"; do
        dir="$work/$bpp-$i"
        mkdir -p "$dir"
        # Word splitting of the command is wanted ("wine PROGRAM").
        # shellcheck disable=SC2086
        if ! (cd "$dir" && ${commands[$i]} --quiet --sample-bpp "$bpp" &&
              ${commands[$i]} --quiet --rect 7,3,151,97 docrt-sample.bmp rect.bmp) \
              >"$dir/out.txt" 2>&1; then
            echo "${commands[$i]} failed at $bpp bits per pixel:" >&2
            cat "$dir/out.txt" >&2
            status=1
        fi
    done
    for file in docrt-sample.bmp docrt-sample-inverted.bmp rect.bmp; do
        images=$((images + 1))
        for i in "${!commands[@]}"; do
            [ "$i" -eq 0 ] && continue
            if ! cmp -s "$work/$bpp-0/$file" "$work/$bpp-$i/$file"; then
                echo "$file ($bpp bits per pixel) differs between \"${commands[0]}\" and \"${commands[$i]}\"" >&2
                status=1
            fi
        done
    done
done
[ $status -eq 0 ] && echo "bmp_invert: $images images identical from ${#commands[@]} builds"
exit $status
