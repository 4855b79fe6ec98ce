#!/usr/bin/env python3
"""One joiner's large file against its neighbours, over 127.0.0.1, on demand:
one host (kestrabel-invoke) offering three candidates that share a 128 MiB
file, 8 joiners asking how the decision stands back to back, first with
nothing else going on, then while 2 more joiners fetch that file piece by
piece (open_joined_material; FILE_MIB in the environment sets another
size). Prints the p50 and p99 of the standing asks as
the joiners see them in both phases, and the joiners' peak memory above
idle while a fetch runs. Usage: joining_stall.py TOOL [SECONDS] [WORKDIR]"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
WORK = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="kestrabel-joining-stall-")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
MIB = 1 << 20
ASKERS, FETCHERS = 8, 2
FILE_MIB = int(os.environ.get("FILE_MIB", "128"))


class Tool:
    def __init__(self, name):
        self.data = os.path.join(WORK, name, "data")
        self.tmp = os.path.join(WORK, name, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        self.p = subprocess.Popen([TOOL, "--data", self.data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=self.tmp), text=True)

    def ok(self, command, **args):
        self.p.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
        self.p.stdin.flush()
        while True:
            answer = json.loads(self.p.stdout.readline())
            if "event" in answer:
                continue
            if "ok" not in answer:
                raise RuntimeError(f"{command}: {answer}")
            return answer["ok"]

    def kib(self, field):
        with open(f"/proc/{self.p.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

    def stop(self):
        self.p.stdin.close()
        self.p.wait()


files = os.path.join(WORK, "files")
os.makedirs(files)
big = os.path.join(files, "model.dwg")
with open(big, "wb") as f:
    for _ in range(FILE_MIB):
        f.write(os.urandom(MIB))

host = Tool("host")
host.ok("name_this_instance", name="Host")
decision = host.ok("create_decision", name="Stall")["id"]
host.stop()
created = [{"candidate": f"c-{n}", "title": n, "subtitle": None, "content": None, "readings": [], "attributes": [],
            "media": [{"media": f"m-{n}", "path": big, "kind": "OTHER", "role": "PRIMARY", "checksum": f"m-{n}"}]}
           for n in ("a", "b", "c")]
record = {"op": "import", "refreshed": [], "created": created}
subprocess.run([TOOL, "--data", host.data, "--record", decision], input=json.dumps(record) + "\n",
               capture_output=True, text=True, check=True)
host = Tool("host")
status = host.ok("start_hosting", decision=decision)
at = {"host": "127.0.0.1", "port": status["port"]}


def joined(name, senses):
    joiner = Tool(name)
    joiner.ok("name_this_instance", name=name)
    joiner.ok("join_host", at=at, decision=decision, senses=senses, code=host.ok("hosting_status")["code"])
    request = next(r for r in host.ok("hosting_status")["requests"])
    host.ok("confirm_request", request=request["request"])
    joiner.ok("admitted_yet")
    return joiner


askers = [joined(f"Asker {i}", ["TEXT"]) for i in range(ASKERS)]
fetchers = [joined(f"Fetcher {i}", ["FILES"]) for i in range(FETCHERS)]
keys = []
for fetcher in fetchers:
    pair = fetcher.ok("next_comparison")
    keys.append(next(m for m in pair["left"]["material"] if m["sense"] == "FILES"))


def ask_while(keep_going):
    times = [[] for _ in askers]

    def loop(i):
        while keep_going():
            start = time.monotonic()
            askers[i].ok("joined_standing")
            times[i].append(time.monotonic() - start)

    threads = [threading.Thread(target=loop, args=(i,)) for i in range(ASKERS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sorted(x for per in times for x in per)


def percentile(values, p):
    return values[min(len(values) - 1, int(len(values) * p))] * 1000


until = time.monotonic() + SECONDS
idle = ask_while(lambda: time.monotonic() < until)

idle_kib = [f.kib("VmRSS") for f in fetchers]
running = [True] * FETCHERS
peaks = [0] * FETCHERS
fetch_s = [0.0] * FETCHERS


def fetch(i):
    start = time.monotonic()
    fetchers[i].ok("open_joined_material", key=keys[i]["key"], called=keys[i]["called"])
    fetch_s[i] = time.monotonic() - start
    running[i] = False


def watch():
    while any(running):
        for i, f in enumerate(fetchers):
            peaks[i] = max(peaks[i], f.kib("VmRSS") - idle_kib[i])
        time.sleep(0.01)


threads = [threading.Thread(target=fetch, args=(i,)) for i in range(FETCHERS)] + [threading.Thread(target=watch)]
for t in threads:
    t.start()
busy = ask_while(lambda: any(running))
for t in threads:
    t.join()

for j in askers + fetchers:
    j.stop()
host.stop()

print(f"| {ASKERS} joiners' standing asks | asks | p50 ms | p99 ms |")
print("|---|---|---|---|")
print(f"| idle | {len(idle)} | {percentile(idle, 0.5):.2f} | {percentile(idle, 0.99):.2f} |")
print(f"| while {FETCHERS} joiners fetch {FILE_MIB} MiB piece by piece | {len(busy)} | {percentile(busy, 0.5):.2f} | "
      f"{percentile(busy, 0.99):.2f} |")
print()
print(f"p99 ratio {percentile(busy, 0.99) / percentile(idle, 0.99):.2f} (goal <= 2). Fetches took "
      + ", ".join(f"{s:.2f} s ({FILE_MIB * MIB / 1e6 / s:.0f} MB/s)" for s in fetch_s)
      + "; peak resident memory above idle while fetching: "
      + ", ".join(f"{k / 1024:.1f} MiB" for k in peaks) + ".")
shutil.rmtree(WORK, ignore_errors=True)
