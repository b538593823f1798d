#!/usr/bin/env bash
# Runs builds of bmp_invert for different targets on the same jobs and
# requires byte-identical images: for each depth of the sample, the sample
# each build writes, its default inversion and a rectangle that starts inside
# a byte; then, for an input of every form the program reads
# (make_bmp_inputs.py: every depth, header, mask layout and RLE, faulty RLE
# streams among them) and for inputs written by ImageMagick where it is
# installed, the default inversion and that rectangle; and each build must
# refuse the files make_bmp_inputs.py names refused-*.bmp with exit status 3,
# writing nothing.
# Each argument is one build's command with an absolute path (e.g.
# "$PWD/build/linux-x64/bin/bmp_invert" or "wine $PWD/build/win32/bin/bmp_invert.exe");
# each runs in a folder of its own.
# Usage: compare_bmp_invert.sh COMMAND COMMAND [COMMAND ...]
set -uo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 COMMAND COMMAND [COMMAND ...]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commands=("$@")
status=0
images=0

# The inputs, the same for every build.
inputs="$work/inputs"
if ! python3 "$here/make_bmp_inputs.py" "$inputs"; then
    echo "make_bmp_inputs.py failed" >&2
    exit 1
fi
convert_bin=""
for c in magick convert-im6.q16 convert-im6; do
    if command -v "$c" >/dev/null 2>&1; then convert_bin=$c; break; fi
done
if [ -n "$convert_bin" ]; then
    src="$inputs/24-info.bmp"
    "$convert_bin" "$src" -colors 16 -type palette "$inputs/magick-4.bmp" &&
        "$convert_bin" "$src" -colors 200 -type palette -compress RLE "$inputs/magick-rle8.bmp" &&
        "$convert_bin" "$src" -define bmp:subtype=RGB565 "$inputs/magick-565.bmp" &&
        "$convert_bin" "$src" -alpha set -channel A -evaluate set 60% +channel \
            "$inputs/magick-bgra.bmp" &&
        "$convert_bin" "$src" -type truecolor BMP2:"$inputs/magick-core.bmp" ||
        { echo "ImageMagick failed to write the inputs" >&2; status=1; }
fi
names=()
refused=()
for f in "$inputs"/*.bmp; do
    case "$(basename "$f")" in
    refused-*) refused+=("$(basename "$f")") ;;
    *) names+=("$(basename "$f")") ;;
    esac
done

# Word splitting of the command is wanted ("wine PROGRAM").
# shellcheck disable=SC2086
run() { # index, then the arguments of bmp_invert
    local i=$1; shift
    (cd "$work/run-$i" && ${commands[$i]} --quiet "$@") >>"$work/run-$i/out.txt" 2>&1
}
outputs=()
for i in "${!commands[@]}"; do
    dir="$work/run-$i"
    mkdir -p "$dir"
    cp "$inputs"/*.bmp "$dir"/
    for bpp in 1 4 8 16 24 32; do
        if ! { run "$i" --sample-bpp "$bpp" && mv "$dir/docrt-sample.bmp" "$dir/sample-$bpp.bmp" &&
               mv "$dir/docrt-sample-inverted.bmp" "$dir/sample-$bpp-inverted.bmp" &&
               run "$i" --rect 7,3,151,97 "sample-$bpp.bmp" "sample-$bpp-rect.out.bmp"; }; then
            echo "${commands[$i]} failed on the sample at $bpp bits per pixel:" >&2
            cat "$dir/out.txt" >&2
            status=1
        fi
    done
    for name in "${names[@]}"; do
        if ! { run "$i" "$name" "${name%.bmp}.out.bmp" &&
               run "$i" --rect 3,2,45,30 "$name" "${name%.bmp}-rect.out.bmp"; }; then
            echo "${commands[$i]} failed on $name:" >&2
            tail -5 "$dir/out.txt" >&2
            status=1
        fi
    done
    for name in "${refused[@]}"; do
        run "$i" "$name" "${name%.bmp}.out.bmp"
        rc=$?
        if [ $rc -ne 3 ] || [ -e "$dir/${name%.bmp}.out.bmp" ]; then
            echo "${commands[$i]} on $name: exit status $rc, not 3 without an output" >&2
            status=1
        fi
    done
done
for bpp in 1 4 8 16 24 32; do
    outputs+=("sample-$bpp.bmp" "sample-$bpp-inverted.bmp" "sample-$bpp-rect.out.bmp")
done
for name in "${names[@]}"; do
    outputs+=("${name%.bmp}.out.bmp" "${name%.bmp}-rect.out.bmp")
done
for file in "${outputs[@]}"; do
    images=$((images + 1))
    for i in "${!commands[@]}"; do
        [ "$i" -eq 0 ] && continue
        if ! cmp -s "$work/run-0/$file" "$work/run-$i/$file"; then
            echo "$file differs between \"${commands[0]}\" and \"${commands[$i]}\"" >&2
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "bmp_invert: $images images identical from ${#commands[@]} builds," \
    "${#refused[@]} files refused by each"
exit $status
