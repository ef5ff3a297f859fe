# Sourced by the profile benchmarks after `cd` to the repository with $build set: builds gleaner
# there and makes, once, the long profile folder of bench/make_profile_folder.py (BENCH_SAMPLES
# snapshots, 720, of a BENCH_THREADS-thread runtime, 300), kept in BENCH_DIR (default
# /tmp/gleaner-bench). Sets bench_dir, samples, threads and folder.
bench_dir=${BENCH_DIR:-/tmp/gleaner-bench}
samples=${BENCH_SAMPLES:-720}
threads=${BENCH_THREADS:-300}
folder="$bench_dir/profile"

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target gleaner >/dev/null

marker="$bench_dir/profile.done.$samples.$threads"
if [ ! -f "$marker" ]; then
  rm -rf "$folder" "$bench_dir"/profile.done.*
  mkdir -p "$bench_dir"
  python3 bench/make_profile_folder.py "$folder" "$samples" "$threads"
  touch "$marker"
fi
