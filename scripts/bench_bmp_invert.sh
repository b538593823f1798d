#!/usr/bin/env bash
# The example host's main job against ImageMagick, in one run: invert the
# 4000 x 4000 rectangle at (2000, 2000) of an 8000 x 8000 24-bit BMP with
#   bmp_invert --rect 2000,2000,6000,6000 in.bmp out.bmp
#   convert in.bmp -region 4000x4000+2000+2000 -negate out.bmp
# Each runs RUNS times (default 5), alternating, with the input in the page
# cache; the table gives the median and best wall time and the peak resident
# memory of each (the child's ru_maxrss), and the pixels of the two results
# are compared (the script fails when they differ). Targets: bmp_invert no
# slower than convert, and at most 64 MiB resident. The table is also left in
# build/bench/bmp_invert.md. ImageMagick is installed here when missing (as
# root, or with sudo): the benchmark needs it, nothing else does.
set -euo pipefail
cd "$(dirname "$0")/.."

convert_bin=""
find_convert() {
    for c in magick convert-im6.q16 convert-im6; do
        if command -v "$c" >/dev/null 2>&1; then
            convert_bin=$(command -v "$c")
            [ "$c" = magick ] && convert_bin="$convert_bin convert"
            return 0
        fi
    done
    return 1
}
if ! find_convert; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "bench_bmp_invert: installing imagemagick" >&2
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq imagemagick >/dev/null
    find_convert
fi

cmake --preset linux-x64-release >/dev/null
cmake --build --preset linux-x64-release -j"$(nproc)" --target bmp_invert >/dev/null
out=build/bench/bmp_invert
mkdir -p "$out"

python3 - "$out" build/linux-x64-release/bin/bmp_invert "$convert_bin" "${RUNS:-5}" <<'EOF'
import mmap, os, statistics, struct, subprocess, sys, time

out, docrt, convert, runs = sys.argv[1], sys.argv[2], sys.argv[3].split(), int(sys.argv[4])
W = H = 8000
source = os.path.join(out, "in.bmp")

def make_input():
    """An 8000 x 8000 24-bit bottom-up BMP whose every row differs."""
    stride = W * 3
    base = bytes((i * 7 + (i // 3) * 13) & 255 for i in range(stride + 4096))
    with open(source + ".part", "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * H, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, stride * H, 2835, 2835, 0, 0))
        for y in range(H):
            s = (y * 31) % 4096
            f.write(base[s:s + stride])
    os.replace(source + ".part", source)

if not os.path.exists(source) or os.path.getsize(source) != 54 + W * 3 * H:
    print("bench_bmp_invert: writing the 8000 x 8000 input", file=sys.stderr)
    make_input()

def measure(argv):
    """Wall time (s) and peak resident memory (KiB) of one run of argv."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("bench_bmp_invert: %s failed (%d)" % (argv[0], status))
    return elapsed, usage.ru_maxrss

jobs = {
    "docrt bmp_invert": [docrt, "--quiet", "--scratch", out, "--rect", "2000,2000,6000,6000",
                         source, os.path.join(out, "docrt.bmp")],
    "ImageMagick convert": convert + [source, "-region", "4000x4000+2000+2000", "-negate",
                                      os.path.join(out, "magick.bmp")],
}
for argv in jobs.values():  # warm-up: the input in the page cache, outputs made once
    measure(argv)
results = {name: [] for name in jobs}
for _ in range(runs):
    for name, argv in jobs.items():
        results[name].append(measure(argv))

def pixels(path):
    """(mapped file, offset of each image row top first, row bytes) of a 24-bit BMP."""
    f = open(path, "rb")
    m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    offset, = struct.unpack_from("<I", m, 10)
    width, height = struct.unpack_from("<ii", m, 18)
    bpp, = struct.unpack_from("<H", m, 28)
    if (width, abs(height), bpp) != (W, H, 24):
        sys.exit("bench_bmp_invert: %s is %d x %d at %d bits" % (path, width, height, bpp))
    stride = (width * 3 + 3) // 4 * 4
    rows = [offset + (y if height < 0 else H - 1 - y) * stride for y in range(H)]
    return m, rows, width * 3

a, arows, n = pixels(os.path.join(out, "docrt.bmp"))
b, brows, _ = pixels(os.path.join(out, "magick.bmp"))
different = sum(1 for y in range(H) if a[arows[y]:arows[y] + n] != b[brows[y]:brows[y] + n])
src, srows, _ = pixels(source)
inverted = bytes(255 - v for v in src[srows[4000] + 2000 * 3:srows[4000] + 2003 * 3])
if a[arows[4000] + 2000 * 3:arows[4000] + 2003 * 3] != inverted:
    different += 1  # both unchanged would compare equal: check one inverted pixel too

lines = ["| job | median time (s) | best (s) | peak resident (MiB) |", "|---|---|---|---|"]
median = {}
for name, rs in results.items():
    median[name] = statistics.median(t for t, _ in rs)
    peak = max(r for _, r in rs) / 1024
    lines.append("| %s | %.3f | %.3f | %.1f |" % (name, median[name], min(t for t, _ in rs), peak))
docrt_peak = max(r for _, r in results["docrt bmp_invert"]) / 1024
ratio = median["ImageMagick convert"] / median["docrt bmp_invert"]
lines.append("")
lines.append("time ratio (convert / bmp_invert, above 1: bmp_invert is faster): %.2f, target 1.0: %s"
             % (ratio, "met" if ratio >= 1.0 else "MISSED"))
lines.append("bmp_invert peak %.1f MiB, target 64 MiB: %s"
             % (docrt_peak, "met" if docrt_peak <= 64 else "MISSED"))
lines.append("pixels: %s" % ("identical" if different == 0 else "%d rows DIFFER" % different))
text = "\n".join(lines)
print(text)
with open(os.path.join(out, "..", "bmp_invert.md"), "w") as f:
    f.write(text + "\n")
sys.exit(1 if different else 0)
EOF
