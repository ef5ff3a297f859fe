#!/usr/bin/env python3
"""Lays out a large sample runtime home for the download benchmarks: about 1 GiB in a few
thousand files (log text, archives that do not compress, small configuration files).
Usage: make_sample_home.py <home> [total MiB]. The content is reproducible (fixed seed)."""
import os
import random
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def log_text(rng, size):
    levels = ["INFO", "WARN", "DEBUG", "ERROR"]
    words = ["order", "invoice", "flow", "request", "mule", "payload", "customer", "http", "listener",
             "processed", "retry", "timeout", "connection", "pool", "thread", "event", "batch"]
    lines, n = [], 0
    while n < size:
        line = "2024-05-%02d %02d:%02d:%02d.%03d %-5s [[VornRuntime].uber.%02d: [orders-api].%s] %s\n" % (
            rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
            rng.randint(0, 999), rng.choice(levels), rng.randint(1, 40), rng.choice(words),
            " ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + " id=%08x" % rng.getrandbits(32))
        lines.append(line)
        n += len(line)
    return "".join(lines).encode()[:size]


def main():
    home = sys.argv[1]
    total_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    rng = random.Random(4711)
    scale = total_mib / 1024.0
    # About 70% log text, 25% archives, 5% small files.
    n_logs, log_size = max(1, int(200 * scale)), 3_670_016
    n_jars, jar_size = max(1, int(800 * scale)), 327_680
    n_small = max(1, int(2000 * scale))
    chunk = log_text(rng, 1 << 20)
    for i in range(n_logs):
        start = rng.randint(0, len(chunk) // 2)
        body = (chunk[start:] + chunk[:start]) * (log_size // len(chunk) + 1)
        write(os.path.join(home, "logs", "app%02d" % (i % 20), "vorn-%04d.log" % i), body[:log_size])
    for i in range(n_jars):
        write(os.path.join(home, "lib", "user" if i % 2 else "opt", "lib-%04d.jar" % i), os.urandom(jar_size))
    for i in range(n_small):
        app = "app%02d" % (i % 25)
        size = rng.randint(4 << 10, 64 << 10)
        start = rng.randint(0, len(chunk) - size)
        write(os.path.join(home, "apps", app, "conf", "cfg-%04d.xml" % i), chunk[start:start + size])
    write(os.path.join(home, "bin", "vorn"), b"#!/bin/sh\n")


if __name__ == "__main__":
    main()
