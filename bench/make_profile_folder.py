#!/usr/bin/env python3
"""Writes a long profile folder as `gleaner profile` leaves it: SAMPLES CPU snapshots of a
THREADS-thread version 4 runtime taken every 5 seconds (720 x 300 by default: one hour), the index
"snapshots.txt", the runtime facts file and the operating-system facts file.

The runtime is shaped like a busy integration server on JDK 17 (jstack -l layout with cpu= and
elapsed=): JVM-internal threads, worker pools of the runtime named after application, flow and
pool, HTTP selector threads, schedulers, JMS client threads and plain executor threads. Idle
threads stay parked on the same stacks sample after sample; busy workers move between deep
stacks of their flow, some block on monitors held by others, and thread shares vary.

Usage: make_profile_folder.py <folder> [samples] [threads]
"""
import datetime
import os
import random
import sys
import zlib

folder = sys.argv[1]
samples = int(sys.argv[2]) if len(sys.argv) > 2 else 720
thread_count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
pid = 24680
rng = random.Random(7)
os.makedirs(folder, exist_ok=True)

JDK = "java.base@17.0.9"

def frame(cls, method, line, module=None):
    where = f"{module}/" if module else ""
    return f"\tat {cls}.{method}({where}{cls.rsplit('.', 1)[-1].split('$')[0]}.java:{line})"

def native(cls, method):
    return f"\tat {cls}.{method}({JDK}/Native Method)"

def parked(extra, timed=False):
    lines = [native("jdk.internal.misc.Unsafe", "park"),
             "\t- parking to wait for  <0x00000006c%07x> (a java.util.concurrent.locks.AbstractQueuedSynchronizer$ConditionObject)" % rng.randrange(1 << 24),
             frame("java.util.concurrent.locks.LockSupport", "parkNanos" if timed else "park", 252 if timed else 341, JDK),
             frame("java.util.concurrent.locks.AbstractQueuedSynchronizer$ConditionObject", "awaitNanos" if timed else "await", 1679 if timed else 1623, JDK)]
    return lines + extra

def pool_tail():
    return [frame("java.util.concurrent.LinkedBlockingQueue", "take", 435, JDK),
            frame("java.util.concurrent.ThreadPoolExecutor", "getTask", 1062, JDK),
            frame("java.util.concurrent.ThreadPoolExecutor", "runWorker", 1122, JDK),
            frame("java.util.concurrent.ThreadPoolExecutor$Worker", "run", 635, JDK),
            frame("java.lang.Thread", "run", 840, JDK)]

def busy_stack(app, flow, variant):
    """A deep stack of a flow's processing: runtime engine frames, connector and user code."""
    r = random.Random(zlib.crc32(f"{app}/{flow}/{variant}".encode()))
    top = r.choice([
        [native("java.net.SocketInputStream", "socketRead0"), frame("java.net.SocketInputStream", "read", 168, JDK)],
        [frame("com.fasterxml.jackson.core.json.UTF8StreamJsonParser", "nextToken", 742),
         frame("com.fasterxml.jackson.databind.deser.BeanDeserializer", "vanillaDeserialize", 310)],
        [frame("java.util.regex.Pattern$Curly", "match", 4341, JDK), frame("java.util.regex.Matcher", "find", 745, JDK)],
        [frame("org.apache.qpid.jms.JmsSession", "createConsumer", 312), frame("org.apache.qpid.jms.JmsConnection", "createSession", 198)],
        [frame("org.vorn.runtime.core.privileged.processor.MessageProcessors", "processToApply", 311)],
        [native("java.lang.Object", "wait"),
         "\t- waiting on <0x00000006d%07x> (a java.lang.Object)" % r.randrange(1 << 24)],
    ])
    middle = []
    for depth in range(r.randrange(25, 70)):
        pkg = r.choice(["org.vorn.runtime.core.internal.processor", "org.vorn.runtime.core.privileged.event",
                        "org.vorn.runtime.module.extension.internal.runtime", "org.vorn.service.http.impl.service.server",
                        "reactor.core.publisher", "org.vorn.runtime.core.internal.streaming", f"com.customer.{app.replace('-', '')}.{flow.lower()}"])
        cls = r.choice(["Strategy", "Processor", "Chain", "Router", "Interceptor", "Flux", "Mono", "Handler", "Operation"])
        middle.append(frame(f"{pkg}.{cls}{r.randrange(1, 40)}", r.choice(["apply", "process", "onNext", "subscribe", "execute", "doProcess"]), r.randrange(30, 900)))
    tail = [frame("org.vorn.service.scheduler.internal.AbstractRunnableFutureDecorator", "doRun", 151),
            frame("org.vorn.service.scheduler.internal.RunnableFutureDecorator", "run", 54)] + pool_tail()
    return top + middle + tail

APPS = {"orders-api": ["placeOrder", "cancelOrder", "getOrder", "listOrders", "syncInventory"],
        "billing-app": ["invoice", "archive", "charge", "refund"],
        "customer-sync": ["pullCrm", "pushErp", "reconcile"],
        "audit-log": ["ingest", "rotate"]}
SUFFIX = [".CPU_LITE", ".BLOCKING", ".CPU_INTENSIVE"]

class Thread:
    pass

threads = []
def add(name, daemon, state_pick, stacks, busy=False, prio=5):
    t = Thread()
    t.name, t.daemon, t.state_pick, t.stacks, t.busy, t.prio = name, daemon, state_pick, stacks, busy, prio
    t.number = len(threads) + 1
    t.tid = 0x00007f8370018000 + t.number * 0x1400
    t.nid = 0x3c00 + t.number * 3
    threads.append(t)

# JVM-internal threads.
add("main", False, lambda: "TIMED_WAITING (sleeping)",
    [[native("java.lang.Thread", "sleep"), frame("org.vorn.runtime.boot.VornServer", "start", 220),
      frame("org.vorn.runtime.boot.VornServer", "main", 92)]])
add("Reference Handler", True, lambda: "RUNNABLE",
    [[native("java.lang.ref.Reference", "waitForReferencePendingList"),
      frame("java.lang.ref.Reference", "processPendingReferences", 253, JDK), frame("java.lang.ref.Reference$ReferenceHandler", "run", 215, JDK)]], prio=10)
add("Finalizer", True, lambda: "WAITING (on object monitor)",
    [[native("java.lang.Object", "wait"), "\t- waiting on <0x00000006c0002f40> (a java.lang.ref.ReferenceQueue$Lock)",
      frame("java.lang.ref.ReferenceQueue", "remove", 155, JDK), "\t- locked <0x00000006c0002f40> (a java.lang.ref.ReferenceQueue$Lock)",
      frame("java.lang.ref.ReferenceQueue", "remove", 176, JDK), frame("java.lang.ref.Finalizer$FinalizerThread", "run", 172, JDK)]], prio=8)
for n in ["Signal Dispatcher", "Service Thread", "Monitor Deflation Thread", "C2 CompilerThread0", "C1 CompilerThread0",
          "C2 CompilerThread1", "Sweeper thread", "Notification Thread", "Attach Listener"]:
    add(n, True, lambda: "RUNNABLE", [[]], prio=9)
add("Common-Cleaner", True, lambda: "TIMED_WAITING (on object monitor)",
    [[native("java.lang.Object", "wait"), frame("java.lang.ref.ReferenceQueue", "remove", 155, JDK),
      frame("jdk.internal.ref.CleanerImpl", "run", 140, JDK), frame("java.lang.Thread", "run", 840, JDK),
      frame("jdk.internal.misc.InnocuousThread", "run", 162, JDK)]], prio=8)

# Runtime pools: busy workers of each application's flows.
worker_no = 0
for app, flows in APPS.items():
    for flow in flows:
        for k in range(6):
            worker_no += 1
            pool = rng.choice(["uber", "cpuLight", "cpuIntensive", "io"])
            name = f"[VornRuntime].{pool}.{worker_no:02d}: [{app}].{flow}{rng.choice(SUFFIX)} @{rng.randrange(1 << 28):x}"
            variants = [busy_stack(app, flow, v) for v in range(8)]
            add(name, True, None, variants, busy=True)
# Idle runtime workers and housekeeping.
for i in range(thread_count):
    if len(threads) >= thread_count:
        break
    kind = i % 6
    if kind == 0:
        add(f"[VornRuntime].cpuLight.{100 + i:02d}", True, lambda: "WAITING (parking)", [parked(pool_tail())])
    elif kind == 1:
        add(f"[VornRuntime].uber.{100 + i:02d}", True, lambda: "TIMED_WAITING (parking)",
            [parked([frame("java.util.concurrent.SynchronousQueue$TransferStack", "awaitFulfill", 462, JDK)] + pool_tail(), True)])
    elif kind == 2:
        app = rng.choice(list(APPS))
        add(f"[{app}].http.listener.{i % 8 + 1:02d} SelectorRunner", True, lambda: "RUNNABLE",
            [[native("sun.nio.ch.EPoll", "wait"), frame("sun.nio.ch.EPollSelectorImpl", "doSelect", 118, JDK),
              frame("sun.nio.ch.SelectorImpl", "lockAndDoSelect", 129, JDK), "\t- locked <0x00000006c%07x> (a sun.nio.ch.Util$2)" % i,
              frame("sun.nio.ch.SelectorImpl", "select", 141, JDK), frame("org.glassfish.grizzly.nio.DefaultSelectorHandler", "select", 115),
              frame("org.glassfish.grizzly.nio.SelectorRunner", "doSelect", 339), frame("org.glassfish.grizzly.nio.SelectorRunner", "run", 279)] + pool_tail()])
    elif kind == 3:
        add(f"[VornRuntime].scheduler.{i:02d}", True, lambda: "TIMED_WAITING (parking)",
            [parked([frame("java.util.concurrent.ScheduledThreadPoolExecutor$DelayedWorkQueue", "take", 1182, JDK)] + pool_tail(), True)])
    elif kind == 4:
        add(f"QpidJMS Connection Executor: ID:{rng.randrange(1 << 32):08x}-{i}", True, lambda: "WAITING (parking)",
            [parked([frame("org.apache.qpid.jms.util.QpidJMSThreadFactory$1", "run", 70)] + pool_tail())])
    else:
        add(f"pool-{i % 9 + 1}-thread-{i}", False, lambda: "WAITING (parking)", [parked(pool_tail())])

def header(t, state, elapsed):
    daemon = " daemon" if t.daemon else ""
    word = {"RUNNABLE": "runnable", "BLOCKED": "waiting for monitor entry"}.get(state.split()[0], "waiting on condition")
    return (f'"{t.name}" #{t.number}{daemon} prio={t.prio} os_prio=0 cpu={t.number * 37.5 + elapsed:.2f}ms '
            f'elapsed={elapsed:.2f}s tid=0x{t.tid:016x} nid=0x{t.nid:x} {word}  [0x00007f82ee{t.number:06x}]')

start = datetime.datetime(2024, 3, 1, 9, 0, 0)
index = ["type,file,local_time,utc_time"]
total_bytes = 0
for s in range(samples):
    when = start + datetime.timedelta(seconds=5 * (s + 1))
    stamp = when.strftime("%Y%m%dT%H%M%S")
    elapsed = 3600.0 + 5 * s
    dump = [when.strftime("%Y-%m-%d %H:%M:%S"),
            "Full thread dump OpenJDK 64-Bit Server VM (17.0.9+9 mixed mode, sharing):", "",
            "Threads class SMR info:", f"_java_thread_list=0x00007f82d8002670, length={len(threads)}, elements={{", "}", ""]
    shares = {}
    for t in threads:
        if t.busy:
            state = rng.choice(["RUNNABLE"] * 5 + ["BLOCKED (on object monitor)", "TIMED_WAITING (sleeping)"])
            stack = list(rng.choice(t.stacks))
            if state.startswith("BLOCKED"):
                stack.insert(1, "\t- waiting to lock <0x00000006c0%06x> (a java.lang.Object)" % (t.number % 5))
            elif rng.random() < 0.2:
                stack.insert(2, "\t- locked <0x00000006c0%06x> (a java.lang.Object)" % (t.number % 5))
            shares[t.nid] = rng.uniform(0.5, 9.0) if state == "RUNNABLE" else 0.0
        else:
            state = t.state_pick()
            stack = t.stacks[0]
            shares[t.nid] = 0.0 if rng.random() < 0.9 else rng.uniform(0.0, 0.3)
        dump.append(header(t, state, elapsed))
        dump.append("   java.lang.Thread.State: " + state)
        dump.extend(stack)
        dump.append("")
        dump.append("   Locked ownable synchronizers:")
        dump.append("\t- None")
        dump.append("")
    dump.append('"VM Thread" os_prio=0 cpu=812.33ms elapsed=3600.12s tid=0x00007f8370150000 nid=0x3c01 runnable')
    dump.append('"GC Thread#0" os_prio=0 cpu=401.10ms elapsed=3600.12s tid=0x00007f8370050000 nid=0x3c02 runnable')
    dump.append("JNI global refs: 24, weak refs: 0")
    dump.append("")
    scale = 100.0 / (sum(shares.values()) or 1.0)
    ordered = sorted(threads, key=lambda t: -shares[t.nid])
    lines = ["", f"PID {pid} TOTAL CPU {sum(shares.values()) * scale:.1f} %"]
    for t in ordered:
        lines.append(f"Thread ID {t.nid} 0x{t.nid:02x} CPU {shares[t.nid] * scale:.1f} % - {t.state_pick() if not t.busy else 'RUNNABLE'} - {t.name}")
    lines += ["", "Thread Dump:", "\n".join(dump), "", "process output:", "Interval Time=3s"]
    for t in threads:
        lines.append(f"{t.nid} {t.number * 1.0e9:.1f} {t.number * 1.0e9 + shares[t.nid] * 3e7:.1f} CPU {shares[t.nid] * scale:f}")
    text = "\n".join(lines) + "\n"
    name = f"cpu_{pid}.txt_{stamp}.txt"
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)
    total_bytes += len(text)
    index.append(f"cpu,{name},{stamp},{stamp}")

with open(os.path.join(folder, f"vorn_process_{pid}.txt"), "w") as f:
    f.write(f"process_id={pid}\nvorn_home=/opt/vorn\nvorn_version=4.4.0\njava_version=17.0.15\n")
with open(os.path.join(folder, f"os_{pid}.txt"), "w") as f:
    f.write("hostname=bench.example.invalid\nos=linux\narch=amd64\n")
end = start + datetime.timedelta(seconds=5 * samples + 10)
index.append(f"vorn,vorn_process_{pid}.txt,{end:%Y%m%dT%H%M%S},{end:%Y%m%dT%H%M%S}")
index.append(f"os,os_{pid}.txt,{end:%Y%m%dT%H%M%S},{end:%Y%m%dT%H%M%S}")
with open(os.path.join(folder, "snapshots.txt"), "w") as f:
    f.write("\n".join(index) + "\n")
print(f"{folder}: {samples} snapshots of {len(threads)} threads, {total_bytes / 1048576:.1f} MiB")
