#!/usr/bin/env python3
"""Turns Google Benchmark JSON files into one table: docrt against its peers.

Benchmark names follow workload/implementation[/arguments]; the
implementation "docrt" is ours (and "docrt_<variant>" a variant of ours,
shown on a row of its own), every other one a peer measured in the same run. For each workload and argument set the table shows docrt's median, each
peer's median and the ratio (above 1: docrt is better), and whether the
target for that pair, if any, is met. Usage:
    bench_report.py [--markdown OUT] results/*.json
"""
import argparse
import fnmatch
import json
import statistics
import platform
import subprocess
import sys
from collections import OrderedDict

# (workload, peer, minimum ratio of docrt to the peer; above 1: docrt is
# better). A workload may name the arguments it applies to as "name@args",
# where args is a shell-style pattern ("threaded/*").
TARGETS = [
    # A pooled pair takes at most 0.7 of glibc's time in a process that has
    # started a thread (as every document host has); the unthreaded rows are
    # shown for reference.
    ("zalloc_free_pair@threaded/*", "glibc", 1 / 0.7),
    # 64 bytes within 1.1x of memcpy's time; 100 to 256 bytes are a study.
    ("copy@64", "memcpy", 1 / 1.1),
    ("copy@4096", "memcpy", 0.95),
    ("copy@1048576", "memcpy", 0.95),
    ("move@64", "memmove", 0.95),
    ("move@4096", "memmove", 0.95),
    ("move@1048576", "memmove", 0.95),
    ("fill", "memset", 0.95),
    ("a2int", "from_chars", 1.0),
    ("a2double", "strtod", 3.0),
    ("utf8_encode", "iconv", 3.0),
    ("utf8_decode", "iconv", 3.0),
    ("file_read@4096", "read_loop", 2.0),
    ("file_read@65536", "read_loop", 1.0),
    ("framebuffer_copy", "pread", 0.9),
    ("framebuffer_copy", "memcpy", 0.9),
    ("stream_write_read_256M", "vector", 0.9),
    ("stream_overwrite_read_256M", "vector", 0.9),
    # Threads sharing the pools together reach at least what one thread
    # alone does ("1 thread": docrt's own row with one thread, same run).
    ("zalloc_replace_threads@mixed/threads:*", "1 thread", 1.0),
    ("zalloc_replace_threads@64/threads:*", "1 thread", 1.0),
    ("zalloc_replace_threads_4cores@mixed/threads:*", "1 thread", 1.0),
    ("zalloc_replace_threads_4cores@64/threads:*", "1 thread", 1.0),
]


def split_name(run_name):
    parts = run_name.split("/")
    if len(parts) < 2:
        return None
    workload, impl = parts[0], parts[1]
    args = [p for p in parts[2:] if p not in ("real_time", "process_time", "manual_time")
            and not p.startswith("iterations:") and not p.startswith("repeats:")
            and not p.startswith("min_time:")]
    return workload, impl, "/".join(args)


def metric(run):
    """(value, unit, higher_is_better) of one benchmark run."""
    for key, unit in (("bytes_per_second", "GB/s"), ("items_per_second", "M items/s")):
        if key in run:
            scale = 1e9 if unit == "GB/s" else 1e6
            return run[key] / scale, unit, True
    for key in run:
        if key.startswith("bytes_per_") or key.startswith("peak_"):
            return run[key], key, False
    unit = run.get("time_unit", "ns")
    return run["real_time"], unit, False


def load(files):
    """(workload, args) -> impl -> {median, best, unit, higher} over the repetitions."""
    samples = OrderedDict()
    for path in files:
        with open(path) as f:
            try:
                data = json.load(f)
            except json.JSONDecodeError:
                # A program whose benchmarks all missed the filter leaves
                # an empty file.
                continue
        for run in data.get("benchmarks", []):
            if run.get("error_occurred") or run.get("run_type") == "aggregate":
                continue
            name = split_name(run.get("run_name", run["name"]))
            if not name:
                continue
            workload, impl, args = name
            value, unit, higher = metric(run)
            entry = samples.setdefault((workload, args), OrderedDict()).setdefault(
                impl, {"unit": unit, "higher": higher, "values": []})
            entry["values"].append(value)
    for impls in samples.values():
        for entry in impls.values():
            values = sorted(entry["values"])
            entry["median"] = statistics.median(values)
            entry["best"] = values[-1] if entry["higher"] else values[0]
    return samples


def fmt(v):
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    return "%.3g" % v


def target_for(workload, args, peer):
    for name, p, minimum in TARGETS:
        w, _, a = name.partition("@")
        if w == workload and p == peer and (not a or fnmatch.fnmatchcase(args, a)):
            return minimum
    return None


def single_thread(rows, workload, args):
    """docrt's own row with one thread for a threads:N row (N > 1), or None."""
    head, sep, count = args.rpartition("threads:")
    if not sep or count == "1":
        return None
    return rows.get((workload, head + "threads:1"), {}).get("docrt")


def build_table(rows):
    lines = ["| workload | args | docrt (median) | peer | peer (median) | ratio | target "
             "| docrt best vs median |",
             "|---|---|---|---|---|---|---|---|"]
    missed = []
    for (workload, args), impls in rows.items():
        peers = [(k, v) for k, v in impls.items() if not k.startswith("docrt")]
        # Rows with several threads also compare docrt with its own single
        # thread in the same run.
        alone = single_thread(rows, workload, args)
        if alone is not None and "docrt" in impls:
            peers.append(("1 thread", alone))
        for impl, ours in impls.items():
            if not impl.startswith("docrt"):
                continue
            label = args if impl == "docrt" else (args + " " + impl[len("docrt_"):]).strip()
            spread = ""
            if len(ours["values"]) > 1:
                spread = "%.0f%%" % (abs(ours["median"] - ours["best"]) / ours["median"] * 100)
            ours_text = "%s %s" % (fmt(ours["median"]), ours["unit"])
            if not peers:
                lines.append("| %s | %s | %s | - | - | - | - | %s |" % (
                    workload, label, ours_text, spread))
                continue
            for peer, value in peers:
                if ours["higher"]:
                    ratio = ours["median"] / value["median"]
                else:
                    ratio = value["median"] / ours["median"]
                target = ""
                minimum = target_for(workload, args, peer) if impl == "docrt" else None
                if minimum is not None:
                    met = ratio >= minimum
                    target = ("met" if met else "NOT met") + " (>= %.2f)" % minimum
                    if not met:
                        missed.append((workload, args, peer, ratio, minimum))
                lines.append("| %s | %s | %s | %s | %s | %.2f | %s | %s |" % (
                    workload, label, ours_text, peer, fmt(value["median"]), ratio, target,
                    spread))
    return lines, missed


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    except OSError:
        cores = "?"
    return "%s, %s cores, %s" % (cpu, cores, platform.platform())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--markdown", help="also write the table to this file")
    ap.add_argument("files", nargs="+")
    opts = ap.parse_args()
    rows = load(opts.files)
    lines, missed = build_table(rows)
    print("\n".join(lines))
    if missed:
        print("\nTargets not met:")
        for w, a, p, r, m in missed:
            print("  %s %s vs %s: %.2f (target %.2f)" % (w, a, p, r, m))
    if opts.markdown:
        with open(opts.markdown, "w") as out:
            out.write("\n".join(lines) + "\n\nMachine: %s\n" % machine())
    return 0


if __name__ == "__main__":
    sys.exit(main())
