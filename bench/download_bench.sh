#!/usr/bin/env bash
# Benchmarks of the download command on a large sample runtime home (about 1 GiB in a few thousand
# files): the zip step against `zip -r -6 -q` of the same folder (goal: at most 1.0, with an
# archive no larger), FilesListing against `openssl dgst -sha256` of the same files (goal: at
# most 1.1; `sha256sum` for comparison), and the copy of the tree against `cp -a` of it (goal: at
# most 1.1, against cp before and after). Prints each figure and the ratio.
# Usage: bench/download_bench.sh [build folder]. BENCH_DIR (default /tmp/gleaner-bench) holds the
# sample home, kept between runs; BENCH_MIB sets its size in MiB (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench_dir=${BENCH_DIR:-/tmp/gleaner-bench}
mib=${BENCH_MIB:-1024}
home="$bench_dir/home"

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target zip_bench files_listing_bench copy_tree_bench >/dev/null

if [ ! -f "$bench_dir/home.done.$mib" ]; then
  rm -rf "$home" "$bench_dir"/home.done.*
  mkdir -p "$bench_dir"
  python3 bench/make_sample_home.py "$home" "$mib"
  touch "$bench_dir/home.done.$mib"
fi
echo "sample home $home: $(du -sh "$home" | cut -f1) in $(find "$home" -type f | wc -l) files"

# ratio <json> <ours> <reference> <label>: prints both real times and their ratio, and the ratio of
# processor times where the benchmark counts them (cpu_s).
ratio() {
  python3 - "$@" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
times = {b["name"].split("/")[0]: b for b in data["benchmarks"]}
ours, ref = times[sys.argv[2]], times[sys.argv[3]]
r = ours["real_time"] / ref["real_time"]
def size(b):
    return " (zip %.1f MiB)" % (b["zip_bytes"] / 1048576) if "zip_bytes" in b else ""
print("%-12s %s %.0f ms%s, %s %.0f ms%s, ratio %.3f (goal <= 1.1)" % (
    sys.argv[4], sys.argv[2], ours["real_time"], size(ours), sys.argv[3], ref["real_time"], size(ref), r))
if "cpu_s" in ours and "cpu_s" in ref:
    print("%-12s processor time: %s %.1f s, %s %.1f s, ratio %.3f (goal <= 1.1)" % (
        sys.argv[4], sys.argv[2], ours["cpu_s"], sys.argv[3], ref["cpu_s"], ours["cpu_s"] / ref["cpu_s"]))
PY
}

out="$bench_dir/zip_bench.json"
GLEANER_BENCH_HOME="$home" "$build/bench/zip_bench" --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
ratio "$out" BM_ZipStep BM_InfoZip "zip step"
rm -rf "$bench_dir/dump_bench" "$bench_dir/dump_bench.zip"

out="$bench_dir/files_listing_bench.json"
GLEANER_BENCH_HOME="$home" "$build/bench/files_listing_bench" --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
ratio "$out" BM_FilesListing BM_OpensslDgst "listing"
ratio "$out" BM_FilesListing BM_Sha256sum "listing"

out="$bench_dir/copy_tree_bench.json"
GLEANER_BENCH_HOME="$home" "$build/bench/copy_tree_bench" --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null
ratio "$out" BM_CopyTree BM_CpA "copy"
ratio "$out" BM_CopyTreeAgain BM_CpAAgain "copy again"
