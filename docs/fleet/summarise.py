#!/usr/bin/env python3
"""Sums up the results the fleet playbook fetched: summarise.py <bundles_dir> <host,host,...>.

Reads <bundles_dir>/<host>/results.json (the JSON results of gleaner --json download, one per
runtime) and writes <bundles_dir>/summary.json and summary.txt: per host and runtime whether the
download succeeded, its bundle files, and the collectors that failed. A host without results is
listed as unreachable or failed. Prints the text summary; exits 0.
"""
import json
import os
import sys


def runtime_summary(entry):
    result = entry.get("result") or {}
    manifest = result.get("manifest") or {}
    failed = manifest.get("failed", [])
    return {
        "pid": entry.get("pid"),
        "ok": entry.get("rc") == 0 and bool(result.get("packaged")),
        "exit_status": entry.get("rc"),
        "error": " ".join(entry.get("error", [])),
        "bundle": [os.path.basename(f["path"]) for f in result.get("bundle", [])],
        "failed_collectors": failed,
    }


def main():
    bundles_dir, hosts = sys.argv[1], [h for h in sys.argv[2].split(",") if h]
    summary = {"format": 1, "hosts": []}
    lines = []
    for host in sorted(hosts):
        path = os.path.join(bundles_dir, host, "results.json")
        try:
            with open(path, encoding="utf-8") as f:
                entries = json.load(f)
        except (OSError, ValueError) as e:
            summary["hosts"].append({"host": host, "ok": False, "error": str(e), "runtimes": []})
            lines.append(f"{host}: no results ({e})")
            continue
        runtimes = [runtime_summary(e) for e in entries]
        ok = bool(runtimes) and all(r["ok"] for r in runtimes)
        summary["hosts"].append({"host": host, "ok": ok, "error": "", "runtimes": runtimes})
        if not runtimes:
            lines.append(f"{host}: no runtime found")
        for r in runtimes:
            state = "ok" if r["ok"] else f"FAILED (exit {r['exit_status']}) {r['error']}".rstrip()
            failed = ", ".join(r["failed_collectors"]) or "none"
            lines.append(f"{host} pid {r['pid']}: {state}; bundle {' '.join(r['bundle']) or '-'}; "
                         f"failed collectors: {failed}")
    failed_hosts = [h["host"] for h in summary["hosts"] if not h["ok"]]
    lines.append(f"{len(hosts)} hosts, {len(hosts) - len(failed_hosts)} ok, {len(failed_hosts)} failed"
                 + (f": {', '.join(failed_hosts)}" if failed_hosts else ""))
    os.makedirs(bundles_dir, exist_ok=True)
    with open(os.path.join(bundles_dir, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
    with open(os.path.join(bundles_dir, "summary.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
