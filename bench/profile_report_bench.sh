#!/usr/bin/env bash
# Benchmark of the profile report built from a long profile (report-only mode: the consolidated
# CSV and the ten PDFs with their side files):
#   gleaner --script profile --path <folder> --no-apps --no-logs
# against reading the same snapshot files once (`cat` of all of them to /dev/null), in one run,
# and its peak memory (/usr/bin/time -v) against the bytes of the snapshot files on disk.
# Goals: wall time at most 10 times the read-once time;
# peak memory at most 2 times the bytes. Also lists the PDFs made, with their pages and sizes.
# The folder (720 snapshots of a 300-thread runtime, one hour at 5 seconds) is made once by
# bench/make_profile_folder.py and kept in BENCH_DIR (default /tmp/gleaner-bench).
# The processor time shows what the report costs on a machine busy with other work, where the
# wall time says little.
# Usage: bench/profile_report_bench.sh [build folder]; ROUNDS (default 3) runs of each, best kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-3}
source bench/profile_folder.sh
bytes=$(cat "$folder"/cpu_*.txt | wc -c)
echo "profile folder $folder: $(ls "$folder"/cpu_*.txt | wc -l) snapshots, $((bytes / 1048576)) MiB"

# Both sides read from the page cache: one unmeasured read first.
cat "$folder"/cpu_*.txt >/dev/null

best_cat=""
best_gleaner=""
best_cpu=""
peak_kb=0
for _ in $(seq "$rounds"); do
  t=$( { /usr/bin/time -f "%e" sh -c "cat '$folder'/cpu_*.txt >/dev/null"; } 2>&1 )
  if [ -z "$best_cat" ] || awk "BEGIN{exit !($t < $best_cat)}"; then best_cat=$t; fi
  rm -f "$folder/consolidated_data.csv" "$folder"/*.pdf
  /usr/bin/time -v -o "$bench_dir/time.txt" "$build/gleaner" --script profile --path "$folder" --no-apps --no-logs \
    >/dev/null 2>"$bench_dir/gleaner.err"
  t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2, p, ":"); s=0; for (i=1;i<=n;i++) s=s*60+p[i]; print s}' \
      "$bench_dir/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$bench_dir/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$bench_dir/time.txt")
  if [ -z "$best_cpu" ] || awk "BEGIN{exit !($cpu < $best_cpu)}"; then best_cpu=$cpu; fi
  if [ -z "$best_gleaner" ] || awk "BEGIN{exit !($t < $best_gleaner)}"; then best_gleaner=$t; fi
  if [ "$kb" -gt "$peak_kb" ]; then peak_kb=$kb; fi
done
grep -q "Finished report aggregation. $samples CPU samples" "$bench_dir/gleaner.err" ||
  { cat "$bench_dir/gleaner.err"; echo "bench: the report was not built" >&2; exit 1; }
pdfs=$(ls "$folder"/*.pdf 2>/dev/null | wc -l)
if [ "$pdfs" -ne 10 ] || grep -q "Could not save PDF\|Couldn't generate the reports" "$bench_dir/gleaner.err"; then
  grep "PDF\|reports" "$bench_dir/gleaner.err"
  echo "bench: $pdfs of the 10 PDFs were made" >&2
  exit 1
fi
pages=0
for pdf in "$folder"/*.pdf; do
  n=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
  pages=$((pages + n))
  printf '  %-30s %4d pages %8d bytes\n' "$(basename "$pdf")" "$n" "$(stat -c %s "$pdf")"
done

echo "ten PDFs, $pages pages in all"
awk -v g="$best_gleaner" -v c="$best_cat" -v kb="$peak_kb" -v b="$bytes" -v cpu="$best_cpu" 'BEGIN {
  printf "read once (cat)  %.2f s\n", c
  printf "report-only      %.2f s, ratio %.1f (goal <= 10)\n", g, g / c
  printf "report-only      %.2f s of processor time (user and system), %.1f times the wall time\n", cpu, cpu / g
  printf "peak memory      %.0f MiB for %.0f MiB of snapshots, ratio %.2f (goal <= 2)\n", kb / 1024, b / 1048576, kb * 1024 / b
}'
