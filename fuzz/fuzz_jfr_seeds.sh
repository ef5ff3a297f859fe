#!/usr/bin/env bash
# Makes the seed corpus of fuzz_jfr: small real recordings of the sample runtime in its busy mode,
# with only the events the reader reads enabled (the JDK's metadata alone is some 95 KiB of each):
#   jdk17.jfr            two seconds, one chunk
#   jdk17_unfinished.jfr the repository chunk of a JVM killed while recording
#   jdk<N>.jfr           the same as jdk17.jfr with another JDK, when JDK_HOMES names one
# Usage: fuzz/fuzz_jfr_seeds.sh [build folder] (the sample runtime is <build>/sample_runtime.jar);
# JDK_HOMES="/usr/lib/jvm/temurin-25-jdk-amd64" adds recordings made by other JDKs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jar="$PWD/$build/sample_runtime.jar"
out="$PWD/fuzz/corpus/fuzz_jfr"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/home"
cat >"$work/seeds.jfc" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<configuration version="2.0" label="seeds" description="The events the reader reads">
  <event name="jdk.ExecutionSample"><setting name="enabled">true</setting><setting name="period">10 ms</setting></event>
  <event name="jdk.NativeMethodSample"><setting name="enabled">true</setting><setting name="period">20 ms</setting></event>
  <event name="jdk.JavaMonitorEnter"><setting name="enabled">true</setting><setting name="stackTrace">true</setting><setting name="threshold">10 ms</setting></event>
  <event name="jdk.JavaMonitorWait"><setting name="enabled">true</setting><setting name="stackTrace">true</setting><setting name="threshold">10 ms</setting></event>
  <event name="jdk.ThreadPark"><setting name="enabled">true</setting><setting name="stackTrace">true</setting><setting name="threshold">10 ms</setting></event>
  <event name="jdk.ObjectAllocationSample"><setting name="enabled">true</setting><setting name="stackTrace">true</setting><setting name="throttle">100/s</setting></event>
  <event name="jdk.ObjectAllocationOutsideTLAB"><setting name="enabled">true</setting><setting name="stackTrace">true</setting></event>
  <event name="jdk.GarbageCollection"><setting name="enabled">true</setting><setting name="threshold">0 ms</setting></event>
  <event name="jdk.GCPhasePause"><setting name="enabled">true</setting><setting name="threshold">0 ms</setting></event>
  <event name="jdk.CPULoad"><setting name="enabled">true</setting><setting name="period">100 ms</setting></event>
  <event name="jdk.ThreadCPULoad"><setting name="enabled">true</setting><setting name="period">1 s</setting></event>
</configuration>
EOF

# Runs the sample runtime with `java` and the JVM options given; its standard input stays open for
# 15 seconds (it ends when that closes).
runtime() {
  local java=$1
  shift
  sleep 15 | "$java" -Dvorn.home="$work/home" -Xmx64m -XX:+UseSerialGC -Dsample.busy=true "$@" -jar "$jar" 15 \
    >"$work/runtime.out" 2>&1
}

record() {  # record <java> <name>
  runtime "$1" -XX:StartFlightRecording=settings="$work/seeds.jfc",delay=3s,duration=2s,filename="$work/$2"
  cp "$work/$2" "$out/$2"
}

record java jdk17.jfr
for home in ${JDK_HOMES:-}; do
  version=$("$home/bin/java" -version 2>&1 | sed -n 's/.*version "\([0-9]*\).*/\1/p')
  record "$home/bin/java" "jdk$version.jfr"
done

# A JVM killed while it records: its repository keeps the chunk it was writing.
mkdir -p "$work/repository"
mkfifo "$work/stdin"
java -Dvorn.home="$work/home" -Xmx64m -XX:+UseSerialGC -XX:-UsePerfData -Dsample.busy=true \
  -XX:StartFlightRecording=settings="$work/seeds.jfc" -XX:FlightRecorderOptions=repository="$work/repository" \
  -jar "$jar" 60 <"$work/stdin" >"$work/runtime.out" 2>&1 &
pid=$!
exec 3>"$work/stdin"
for _ in $(seq 150); do
  [ -n "$(find "$work/repository" -name '*.jfr' -size +120k 2>/dev/null)" ] && break
  sleep 0.2
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
exec 3>&-
cp "$(find "$work/repository" -name '*.jfr' | sort | tail -1)" "$out/jdk17_unfinished.jfr"
ls -l "$out"
