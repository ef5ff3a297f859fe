#!/usr/bin/env bash
# Benchmark of the inspect command on a bundle of about 1 GB (a 900 MiB heap dump, 100 MiB of
# logs, the reports) against `unzip -p` of the same zip's entries other than the heap dump to
# /dev/null, in the same run (goal: at most 1.5 times its wall time), with the command's peak
# memory (goal: bounded, far below the logs' size). The bundle is inspected as one zip and as its
# chunks of 500 MiB. Prints each figure and the ratios.
# Usage: bench/inspect_bench.sh [build folder]. BENCH_DIR (default /tmp/gleaner-inspect-bench) keeps
# the bundle between runs; BENCH_HEAP_MIB and BENCH_LOG_MIB set its parts (default 900 and 100).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench_dir=${BENCH_DIR:-/tmp/gleaner-inspect-bench}
heap=${BENCH_HEAP_MIB:-900}
logs=${BENCH_LOG_MIB:-100}
name="dump_20261214T120000_pid4711"
zip="$bench_dir/$name.zip"

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target gleaner >/dev/null

if [ ! -f "$bench_dir/bundle.done.$heap.$logs" ]; then
  rm -rf "$bench_dir"
  mkdir -p "$bench_dir"
  python3 bench/make_inspect_bundle.py "$bench_dir/$name" "$heap" "$logs"
  # Deflate as the tool does; the heap dump of random bytes is stored (it would not shrink).
  (cd "$bench_dir" && zip -r -q -6 -n .hprof "$name.zip" "$name")
  rm -rf "$bench_dir/$name"
  split -b 500M -a 3 -d "$zip" "$zip"_chunk
  touch "$bench_dir/bundle.done.$heap.$logs"
fi
echo "bundle $zip: $(du -h "$zip" | cut -f1), $(ls "$zip"_chunk* | wc -l) chunks"

# measure <label> <command...>: wall seconds and peak resident memory of the command.
measure() {
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
label, argv = sys.argv[1], sys.argv[2:]
start = time.monotonic()
child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall = time.monotonic() - start
if status != 0:
    sys.exit("%s failed with status %d" % (label, status))
print("%s %.3f %d" % (label, wall, usage.ru_maxrss))
PY
}

results="$bench_dir/results.txt"
: >"$results"
for round in 1 2 3; do
  measure unzip unzip -p "$zip" -x "*.hprof" >>"$results"
  measure zip "$build/gleaner" --script inspect "$zip" -o "$bench_dir/page.html" >>"$results"
  measure chunks "$build/gleaner" --script inspect "$zip"_chunk000 -o "$bench_dir/page.html" >>"$results"
done
python3 - "$results" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    label, wall, rss = line.split()
    rows.setdefault(label, []).append((float(wall), int(rss)))
best = {k: min(v) for k, v in rows.items()}
peak = {k: max(r for _, r in v) for k, v in rows.items()}
u = best["unzip"][0]
print("unzip -p of the entries but the heap dump: %.2f s (best of 3)" % u)
for label in ("zip", "chunks"):
    w = best[label][0]
    print("inspect %-7s %.2f s, ratio %.2f (goal <= 1.5), peak memory %.0f MiB" % (label, w, w / u, peak[label] / 1024))
PY
