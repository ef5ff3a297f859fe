#!/usr/bin/env bash
# Benchmark of the flight recording reader on a recording of the sample runtime of at least 100 MiB,
# against, in the same run, the JDK's own `jfr print --json --events jdk.ExecutionSample` of the same
# file (goal: the reader at least 30 times faster) and a `cat` of it to /dev/null (goal: the reader
# within 3 times). Also the reader's peak memory (/usr/bin/time -v) on the whole file and on one copy
# of the recording it is made of: it must not grow with the events.
#
# The recording: the sample runtime in its busy mode (-Dsample.busy=true: CPU burning, monitor and
# lock contention, an allocation loop) recorded with `jcmd <pid> JFR.start settings=profile
# method-profiling=max` (execution samples every millisecond) for RECORD_SECONDS (default 120), one
# chunk of a few MiB. A recording file is a sequence of self-contained chunks, so copies of it one
# after the other are a valid recording of many chunks (the JDK's `jfr assemble` joins chunk files
# the same way; a long recording's chunks are 12 MiB at most): the file is made of as many copies
# as reach 100 MiB. Both are kept in BENCH_DIR (default /tmp/gleaner-bench-jfr) and made again when
# missing.
# Usage: bench/jfr_read_bench.sh [build folder]; ROUNDS (default 3) runs of the reader and of cat,
# best kept (jfr print runs once: it takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
bench_dir=${BENCH_DIR:-/tmp/gleaner-bench-jfr}
record_seconds=${RECORD_SECONDS:-120}
reader="$build/bench/jfr_read"
jar="$build/sample_runtime.jar"
java_bin=$(dirname "$(readlink -f "$(command -v java)")")
[ -x "$reader" ] || { echo "bench: $reader missing (cmake --build $build --target jfr_read)" >&2; exit 1; }
mkdir -p "$bench_dir"
base="$bench_dir/base.jfr"
file="$bench_dir/recording.jfr"

if [ ! -s "$base" ]; then
  mkdir -p "$bench_dir/home"
  fifo="$bench_dir/stdin"
  rm -f "$fifo"
  mkfifo "$fifo"
  "$java_bin/java" -Dvorn.home="$bench_dir/home" -Xmx64m -XX:+UseSerialGC -Dsample.busy=true -jar "$jar" \
    $((record_seconds + 120)) <"$fifo" >"$bench_dir/runtime.out" 2>&1 &
  pid=$!
  exec 3>"$fifo"  # the runtime ends when this closes
  for _ in $(seq 100); do grep -q ready "$bench_dir/runtime.out" && break; sleep 0.3; done
  "$java_bin/jcmd" "$pid" JFR.start name=bench settings=profile method-profiling=max >/dev/null
  sleep "$record_seconds"
  "$java_bin/jcmd" "$pid" JFR.stop name=bench filename="$base" >/dev/null
  exec 3>&-
  wait "$pid" || true
  rm -f "$fifo"
fi
base_bytes=$(stat -c %s "$base")
copies=$(((100 * 1048576 + base_bytes - 1) / base_bytes))
if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -ne $((copies * base_bytes)) ]; then
  rm -f "$file"
  for _ in $(seq "$copies"); do cat "$base" >>"$file"; done
fi
bytes=$(stat -c %s "$file")
echo "recording $file: $((bytes / 1048576)) MiB, $copies copies of a ${record_seconds}-second recording of $((base_bytes / 1024)) KiB"

seconds() {  # the wall time /usr/bin/time -v wrote to $1
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2, p, ":"); s=0; for (i=1;i<=n;i++) s=s*60+p[i]; print s}' "$1"
}
cpu() { awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$1"; }
peak_kb() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
better() { [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; }

cat "$file" >/dev/null  # both from the page cache
best_cat="" best_reader="" best_cpu="" peak=0
for _ in $(seq "$rounds"); do
  /usr/bin/time -v -o "$bench_dir/cat.time" cat "$file" >/dev/null
  t=$(seconds "$bench_dir/cat.time")
  if better "$best_cat" "$t"; then best_cat=$t; fi
  /usr/bin/time -v -o "$bench_dir/reader.time" "$reader" "$file" >"$bench_dir/reader.out"
  t=$(seconds "$bench_dir/reader.time")
  c=$(cpu "$bench_dir/reader.time")
  if better "$best_reader" "$t"; then best_reader=$t; fi
  if better "$best_cpu" "$c"; then best_cpu=$c; fi
  kb=$(peak_kb "$bench_dir/reader.time")
  if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
done
cat "$bench_dir/reader.out"
/usr/bin/time -v -o "$bench_dir/base.time" "$reader" "$base" >/dev/null
base_peak=$(peak_kb "$bench_dir/base.time")

/usr/bin/time -v -o "$bench_dir/jfr.time" "$java_bin/jfr" print --json --events jdk.ExecutionSample "$file" |
  wc -c >"$bench_dir/jfr.bytes"
jfr_wall=$(seconds "$bench_dir/jfr.time")
jfr_cpu=$(cpu "$bench_dir/jfr.time")
jfr_samples=$("$java_bin/jfr" summary "$file" | awk '$1 == "jdk.ExecutionSample" {print $2}')
grep -q "^execution samples $jfr_samples," "$bench_dir/reader.out" ||
  { echo "bench: the reader's execution samples differ from jfr summary's $jfr_samples" >&2; exit 1; }

awk -v r="$best_reader" -v rc="$best_cpu" -v c="$best_cat" -v j="$jfr_wall" -v jc="$jfr_cpu" -v kb="$peak" \
  -v bkb="$base_peak" -v b="$bytes" -v jb="$(cat "$bench_dir/jfr.bytes")" -v n="$copies" 'BEGIN {
  printf "cat              %.2f s\n", c
  printf "reader           %.2f s (%.2f s of processor time), ratio to cat %.1f (goal <= 3)\n", r, rc, r / c
  printf "jfr print --json %.1f s (%.1f s of processor time, %.0f MiB of JSON), %.0f times the reader (goal >= 30)\n", j, jc, jb / 1048576, j / r
  printf "peak memory of the reader %.0f MiB on the %.0f MiB file, %.0f MiB on one copy of %.1f MiB\n", kb / 1024, b / 1048576, bkb / 1024, b / 1048576 / n
}'
