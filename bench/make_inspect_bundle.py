#!/usr/bin/env python3
"""Lays out a work folder like the one a download writes, for the inspect benchmark: a heap dump
of random bytes (heap_mib MiB), logs of realistic records (log_mib MiB in ten files, with ERROR
and WARN records, stack traces and a burst), a thread dump, a manifest and the JVM reports.
Usage: make_inspect_bundle.py <folder> [heap_mib] [log_mib] [fixtures folder]"""
import json, os, random, sys

folder = sys.argv[1]
heap_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 900
log_mib = int(sys.argv[3]) if len(sys.argv) > 3 else 100
fixtures = sys.argv[4] if len(sys.argv) > 4 else os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures")
pid = 4711
os.makedirs(os.path.join(folder, "logs"), exist_ok=True)

with open(os.path.join(folder, "heapdump_%d.hprof" % pid), "wb") as out:
    for _ in range(heap_mib):
        out.write(os.urandom(1 << 20))

rnd = random.Random(7)
messages = [
    "ERROR {t} [[orders-api].http.requester.0{a}] org.vorn.runtime.core.DefaultExceptionStrategy: Connection to db-{a}.example.invalid:5432 refused after {n} ms (request {h})",
    "WARN  {t} [[billing-app].scheduler.0{a}] com.ostrand.billing.Invoicer: Invoice {n} retried {a} times",
    "ERROR {t} [[billing-app].http.listener.0{a}] org.vorn.runtime.Flow: Transformation failed for message {h}",
]
trace = ("java.net.ConnectException: Connection refused\n\tat java.base/sun.nio.ch.Net.connect0(Native Method)\n"
         "\tat java.base/sun.nio.ch.Net.connect(Net.java:579)\n\tat org.vorn.db.Pool.open(Pool.java:88)\n")
per_file = log_mib * (1 << 20) // 10
second = 0
for f in range(10):
    with open(os.path.join(folder, "logs", "vorn.log.%d" % f if f else "vorn.log"), "w") as out:
        written = 0
        lines = []
        while written < per_file:
            second += 1
            t = "2026-12-%02d %02d:%02d:%02d,%03d" % (1 + second // 86400 % 28, second // 3600 % 24, second // 60 % 60,
                                                     second % 60, rnd.randrange(1000))
            r = rnd.random()
            a, n, h = rnd.randrange(10), rnd.randrange(100000), "%08x" % rnd.getrandbits(32)
            if r < 0.04 or (second // 60) % 997 == 0:
                line = messages[0].format(t=t, a=a, n=n, h=h) + "\n" + trace
            elif r < 0.07:
                line = messages[1 + (a & 1)].format(t=t, a=a, n=n, h=h) + "\n"
            else:
                line = "INFO  %s [[orders-api].http.listener.01] org.vorn.runtime.Flow: Processed order %d in %d ms\n" % (t, n, a)
            lines.append(line)
            written += len(line)
            if len(lines) >= 10000:
                out.write("".join(lines))
                lines = []
        out.write("".join(lines))

def copy(src, name):
    with open(src, "rb") as i, open(os.path.join(folder, name), "wb") as o:
        o.write(i.read())

copy(os.path.join(fixtures, "threaddump", "jdk17_deadlock.txt"), "threaddump_%d.txt" % pid)
with open(os.path.join(folder, "manifest.json"), "w") as out:
    json.dump({"format": 1, "tool": "gleaner", "version": "2.7.0", "command_line": ["gleaner", "download"],
               "started": "2026-12-14T12:00:00.000Z", "ended": "2026-12-14T12:05:00.000Z", "interrupted": False,
               "runtime": {"pid": pid, "home": "/opt/vorn", "version": "4.4.0", "java_version": "17.0.15"},
               "notices": [], "collectors": [{"name": "TakeHeapDump", "outcome": "done", "error": "",
                                              "started": "2026-12-14T12:00:00.000Z", "duration_ms": 60000,
                                              "written": [{"name": "heapdump_%d.hprof" % pid, "type": "file",
                                                           "bytes": heap_mib << 20}]}]}, out)
with open(os.path.join(folder, "ulimit_%d.txt" % pid), "w") as out:
    out.write("Limit                     Soft Limit           Hard Limit           Units     \n"
              "Max open files            4096                 4096                 files     \n")
with open(os.path.join(folder, "lsof_%d.txt" % pid), "w") as out:
    out.write("Total open files of pid %d: 3900\n\n" % pid)
with open(os.path.join(folder, "diskusage_%d.txt" % pid), "w") as out:
    out.write("Base path: /opt/vorn\nFree: 1200 MBytes\nAvailable: 1200 MBytes\nSize: 51200 MBytes\n"
              "Used: 50000 MBytes\nUsage: 97.656250 %\n\n")
