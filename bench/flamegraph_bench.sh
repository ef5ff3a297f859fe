#!/usr/bin/env bash
# Benchmark of the flame graph page of a long profile (720 snapshots of a 300-thread runtime, one
# hour at 5 seconds, made once by bench/make_profile_folder.py and kept in BENCH_DIR, default
# /tmp/gleaner-bench): the time the report-only run takes to write flamegraph.html, the page's
# size, and the time headless Chromium takes to open it: from the start of the navigation to the
# end of the first drawing, which the page records on its root element as data-render-ms.
# Goal: the page opens in under 2 seconds.
# Usage: bench/flamegraph_bench.sh [build folder]; ROUNDS (default 3) openings, best and worst shown.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
command -v chromium >/dev/null || { echo "bench: chromium is missing (scripts/install-deps)" >&2; exit 1; }
source bench/profile_folder.sh

rm -f "$folder/flamegraph.html"
/usr/bin/time -f "%e" -o "$bench_dir/report_time.txt" "$build/gleaner" --script profile --path "$folder" \
  --no-apps --no-logs >/dev/null 2>"$bench_dir/gleaner.err"
page="$folder/flamegraph.html"
[ -f "$page" ] || { cat "$bench_dir/gleaner.err"; echo "bench: no flame graph was written" >&2; exit 1; }
echo "report-only run with the flame graph: $(cat "$bench_dir/report_time.txt") s"
echo "flamegraph.html: $(stat -c %s "$page") bytes"

best="" worst=""
for _ in $(seq "$rounds"); do
  profile=$(mktemp -d)
  ms=$(timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
         --disable-background-networking --disable-component-update --disable-sync --disable-dev-shm-usage \
         --window-size=1400,1000 --user-data-dir="$profile" --dump-dom "file://$page" 2>/dev/null |
       grep -o 'data-render-ms="[0-9]*"' | grep -o '[0-9]*' || true)
  rm -rf "$profile"
  [ -n "$ms" ] || { echo "bench: the page did not finish drawing" >&2; exit 1; }
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  if [ -z "$worst" ] || [ "$ms" -gt "$worst" ]; then worst=$ms; fi
done
echo "opened and drawn in Chromium: best $best ms, worst $worst ms of $rounds (goal < 2000 ms)"
