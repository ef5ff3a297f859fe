#!/usr/bin/env bash
# Sealing a large bundle against `openssl cms -encrypt -stream` on the same file, in the same run:
# AES-256-GCM for one RSA-3072 recipient (OAEP with SHA-256 on both sides), DER out. The input is
# a sparse file of BENCH_MIB MiB (default 2048; reading it costs no disk), so what is timed is the
# encryption, the encoding and writing the sealed file, and for the sealer also reading the sealed
# file back to verify it. Prints the median wall time, processor time (user + system) and peak
# memory of each over ROUNDS rounds (default 3, alternating), the ratios (goal: wall time about
# 1.0), and once the time and memory of opening the sealed file with UnsealReader.
# Usage: bench/seal_bench.sh [build folder]. BENCH_DIR (default /tmp/gleaner-seal-bench) holds the
# input, the certificate and the sealed files while it runs and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench_dir=${BENCH_DIR:-/tmp/gleaner-seal-bench}
mib=${BENCH_MIB:-2048}
rounds=${ROUNDS:-3}

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j 2 --target seal_tool >/dev/null
tool="$build/bench/seal_tool"

rm -rf "$bench_dir"
mkdir -p "$bench_dir"
trap 'rm -rf "$bench_dir"' EXIT
openssl req -x509 -newkey rsa:3072 -nodes -subj "/CN=Bench Support" -days 2 \
  -addext keyUsage=keyEncipherment -keyout "$bench_dir/key.pem" -out "$bench_dir/cert.pem" 2>/dev/null
input="$bench_dir/bundle.zip"
truncate -s "${mib}M" "$input"
echo "input: $mib MiB sparse file; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# timed <label> <command...>: appends "<label> <wall s> <cpu s> <peak KiB>" to the results.
results="$bench_dir/results.txt"
timed() {
  local label=$1
  shift
  /usr/bin/time -o "$bench_dir/time.txt" -f "%e %U %S %M" "$@" >/dev/null
  read -r wall user sys peak <"$bench_dir/time.txt"
  echo "$label $wall $(awk "BEGIN { print $user + $sys }") $peak" >>"$results"
}

for round in $(seq "$rounds"); do
  timed openssl openssl cms -encrypt -binary -stream -aes-256-gcm -recip "$bench_dir/cert.pem" \
    -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 -keyopt rsa_mgf1_md:sha256 \
    -outform DER -in "$input" -out "$bench_dir/openssl.p7m"
  openssl_size=$(stat -c %s "$bench_dir/openssl.p7m")
  rm -f "$bench_dir/openssl.p7m"
  timed sealer "$tool" seal "$input" "$bench_dir/cert.pem"
  sealer_size=$(stat -c %s "$input.p7m")
  if [ "$round" -lt "$rounds" ]; then rm -f "$input.p7m"; fi
done
timed unseal "$tool" unseal "$input.p7m" "$bench_dir/key.pem"
echo "sealed sizes: openssl $openssl_size bytes, sealer $sealer_size bytes"

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, wall, cpu, peak = line.split()
    rows.setdefault(label, []).append((float(wall), float(cpu), int(peak)))
def med(label, i):
    return statistics.median(r[i] for r in rows[label])
for label in ("openssl", "sealer", "unseal"):
    print("%-8s wall %6.2f s  processor %6.2f s  peak %7.1f MiB  (%d runs)" % (
        label, med(label, 0), med(label, 1), max(r[2] for r in rows[label]) / 1024, len(rows[label])))
print("sealer / openssl: wall %.3f, processor %.3f (goal: wall about 1.0)" % (
    med("sealer", 0) / med("openssl", 0), med("sealer", 1) / med("openssl", 1)))
PY
