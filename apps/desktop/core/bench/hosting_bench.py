#!/usr/bin/env python3
"""Hosting under load over 127.0.0.1, on demand: one host (kestrabel-invoke)
and 32 joiners (kestrabel-join-cli, each its own process and session)
judging one decision at once, for 200 and for 1,000 candidates, each answer
taken from a hidden order of the candidates. Reports answers recorded per
second (until the last answer recorded: a decision of 200 candidates is
ranked whole long before the time is up, and from then on every next is a
wait), how many nexts were told to wait, and the p50/p99 round trips of next
and judge as a joiner sees them,
beside a bare SQLite loop inserting one row per transaction with the
workspace's settings (WAL, synchronous NORMAL, foreign keys), in the same
run.

usage: hosting_bench.py KESTRABEL_INVOKE KESTRABEL_JOIN_CLI [SECONDS] [WORKDIR]"""

import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import uuid

INVOKE, JOIN = sys.argv[1], sys.argv[2]
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
WORK = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="kestrabel-hosting-bench-")
JOINERS = 32


class Tool:
    def __init__(self, argv):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)

    def ask(self, obj):
        self.p.stdin.write(json.dumps(obj) + "\n")
        self.p.stdin.flush()
        while True:
            value = json.loads(self.p.stdout.readline())
            if "event" not in value:
                return value

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] * 1000 if values else float("nan")


def run(candidates):
    data = os.path.join(WORK, f"host-{candidates}")
    shutil.rmtree(data, ignore_errors=True)
    host = Tool([INVOKE, "--data", data])
    decision = host.ask({"command": "create_decision", "args": {"name": "Bench"}})["ok"]["id"]
    host.close()
    ids = [f"cand-{uuid.uuid4()}" for _ in range(candidates)]
    lines = "".join(json.dumps({"op": "add_candidate", "candidate": c, "title": f"Item {i}"}) + "\n"
                    for i, c in enumerate(ids))
    subprocess.run([INVOKE, "--data", data, "--record", decision], input=lines, text=True,
                   stdout=subprocess.DEVNULL, check=True)
    hidden = {c: r for r, c in enumerate(random.Random(7).sample(ids, len(ids)))}

    host = Tool([INVOKE, "--data", data])
    status = host.ask({"command": "start_hosting", "args": {"decision": decision}})["ok"]
    joiners = []
    for n in range(JOINERS):
        j = Tool([JOIN])
        j.ask({"op": "knock", "host": f"http://127.0.0.1:{status['port']}", "code": status["code"]})
        judge = {"id": f"judge-{n}", "identity": f"Judge {n}", "kind": "PROGRAM", "senses": ["TEXT"], "concurrency": 1}
        j.ask({"op": "offer", "decision": decision, "judge": judge, "instance": {"name": f"m{n}", "id": str(uuid.uuid4())}})
        request = host.ask({"command": "hosting_status", "args": {}})["ok"]["requests"][0]["request"]
        host.ask({"command": "confirm_request", "args": {"request": request}})
        assert j.ask({"op": "await"})["ok"]["state"] == "admitted"
        joiners.append((f"judge-{n}", j))

    nexts, judges, recorded, waits, last = [], [], [0], [0], [0.0]
    lock = threading.Lock()
    stop = time.monotonic() + SECONDS

    def work(judge_id, j):
        while time.monotonic() < stop:
            t = time.monotonic()
            reply = j.ask({"op": "ask", "ask": {"ask": "next", "decision": decision, "judge": judge_id,
                                                 "slice": ["TEXT"]}})["ok"]["reply"]
            took_next = time.monotonic() - t
            if reply["reply"] != "comparison":
                with lock:
                    waits[0] += 1
                time.sleep(0.05)
                continue
            lease = reply["lease"]
            verdict = "LEFT" if hidden[lease["left"]] < hidden[lease["right"]] else "RIGHT"
            t = time.monotonic()
            answer = j.ask({"op": "ask", "ask": {"ask": "judge", "decision": decision, "judgement": {
                "lease": lease["id"], "verdict": verdict, "because": None}}})["ok"]["reply"]
            took_judge = time.monotonic() - t
            with lock:
                nexts.append(took_next)
                judges.append(took_judge)
                if answer["reply"] == "recorded":
                    recorded[0] += 1
                    last[0] = time.monotonic()

    started = time.monotonic()
    threads = [threading.Thread(target=work, args=joiner) for joiner in joiners]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = max(last[0] - started, 1e-9) if recorded[0] else time.monotonic() - started
    for _, j in joiners:
        j.close()
    host.close()
    return recorded[0] / elapsed, percentile(nexts, 0.5), percentile(nexts, 0.99), \
        percentile(judges, 0.5), percentile(judges, 0.99), recorded[0], waits[0], elapsed


def bare_sqlite():
    path = os.path.join(WORK, "bare.sqlite")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute("PRAGMA foreign_keys = 1")
    db.execute("CREATE TABLE rows (id TEXT PRIMARY KEY, payload TEXT NOT NULL) STRICT")
    n, stop = 0, time.monotonic() + min(SECONDS, 5.0)
    started = time.monotonic()
    while time.monotonic() < stop:
        db.execute("BEGIN IMMEDIATE")
        db.execute("INSERT INTO rows VALUES (?, ?)", (str(uuid.uuid4()), "x" * 200))
        db.execute("COMMIT")
        n += 1
    db.close()
    return n / (time.monotonic() - started)


os.makedirs(WORK, exist_ok=True)
print(f"{JOINERS} joiners, {SECONDS:.0f} s per size")
print("| candidates | answers/s | next p50 ms | next p99 ms | judge p50 ms | judge p99 ms | answers | in s | waits |")
print("|---|---|---|---|---|---|---|---|---|")
for size in (200, 1000):
    rate, n50, n99, j50, j99, total, waited, took = run(size)
    print(f"| {size} | {rate:.1f} | {n50:.1f} | {n99:.1f} | {j50:.1f} | {j99:.1f} | {total} | {took:.1f} | {waited} |")
print(f"bare SQLite, one row per transaction: {bare_sqlite():.0f} rows/s")
shutil.rmtree(WORK, ignore_errors=True)
