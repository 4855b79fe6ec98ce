#!/usr/bin/env python3
"""Joining throughput over 127.0.0.1, on demand: next_comparison of a pair of
20 MB pictures and open_joined_material of a 200 MB file between two
kestrabel-invoke processes, beside curl fetching the same files from
`python3 -m http.server`. Beside each transfer's time it prints the CPU
time the host and the joiner spent on it, which a loaded machine disturbs
far less than the time itself. A transfer's time runs from the command's
line to the last byte of its answer line: the answer is parsed after the
clock stops, so that reading 53 MB of JSON in Python is not counted.
Usage: joining_transfer.py TOOL [WORKDIR]"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
WORK = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="kestrabel-joining-bench-")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
MB = 1_000_000
TICKS = os.sysconf("SC_CLK_TCK")
F_SETPIPE_SZ = 1031
PIPE_ROOM = 1 << 20
ANSWER_ROOM = 64 << 20


def parsed(command, line):
    answer = json.loads(line)
    if "ok" not in answer:
        raise RuntimeError(f"{command}: {answer}")
    return answer["ok"]


def cpu_s(pid):
    """User and system time of a process and its threads so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Tool:
    def __init__(self, name):
        self.data = os.path.join(WORK, name, "data")
        self.tmp = os.path.join(WORK, name, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        self.p = subprocess.Popen([TOOL, "--data", self.data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=self.tmp), bufsize=0)
        # The largest pipe an unprivileged reader may ask for: the tool writes
        # a long answer in fewer turns of the pipe than 64 KiB would allow.
        try:
            fcntl.fcntl(self.p.stdout.fileno(), F_SETPIPE_SZ, PIPE_ROOM)
        except OSError:
            pass
        # Room for the longest answer, touched before anything is timed, so
        # that reading it costs the pipe and not fresh memory.
        self.room = bytearray(b"\x01") * ANSWER_ROOM
        self.begin = 0  # of the next line in room
        self.end = 0  # of what has been read into room
        self.read_at = 0.0

    def line(self):
        """The next line of the tool's output; read_at is when its last byte
        was read, before the line is copied out."""
        searched = self.begin
        while True:
            newline = self.room.find(b"\n", searched, self.end)
            if newline >= 0:
                break
            searched = self.end
            if self.end == len(self.room):
                self.room += bytearray(len(self.room))
            with memoryview(self.room) as view:
                n = self.p.stdout.readinto(view[self.end:])
            if not n:
                raise RuntimeError("the tool ended")
            self.end += n
        self.read_at = time.monotonic()
        line = bytes(self.room[self.begin:newline])
        self.begin = newline + 1
        if self.begin == self.end:
            self.begin = self.end = 0
        return line

    def send(self, command, **args):
        self.p.stdin.write((json.dumps({"command": command, "args": args}) + "\n").encode())

    def answer_line(self):
        """The command's answer line, unread; events before it are passed over."""
        while True:
            line = self.line()
            if not line.startswith(b'{"event"'):
                return line

    def ok(self, command, **args):
        self.send(command, **args)
        return parsed(command, self.answer_line())

    def stop(self):
        self.p.stdin.close()
        self.p.wait()


files = os.path.join(WORK, "files")
os.makedirs(files)
for name, size in [("left.png", 20 * MB), ("right.png", 20 * MB), ("model.dwg", 200 * MB)]:
    with open(os.path.join(files, name), "wb") as f:
        f.write(os.urandom(size))


def media(mid, name, kind):
    return {"media": mid, "path": os.path.join(files, name), "kind": kind, "role": "PRIMARY", "checksum": mid}


host = Tool("host")
host.ok("name_this_instance", name="Host")
decision = host.ok("create_decision", name="Bench")["id"]
host.stop()
created = [{"candidate": "c-left", "title": "Left", "media": [media("m-left", "left.png", "IMAGE"),
                                                              media("m-model", "model.dwg", "OTHER")]},
           {"candidate": "c-right", "title": "Right", "media": [media("m-right", "right.png", "IMAGE")]}]
record = {"op": "import", "refreshed": [],
          "created": [{"subtitle": None, "content": None, "readings": [], "attributes": [], **c} for c in created]}
subprocess.run([TOOL, "--data", host.data, "--record", decision], input=json.dumps(record) + "\n",
               capture_output=True, text=True, check=True)
host = Tool("host")
status = host.ok("start_hosting", decision=decision)
at = {"host": "127.0.0.1", "port": status["port"]}
joiner = Tool("joiner")
joiner.ok("name_this_instance", name="Joiner")
joiner.ok("join_host", at=at, decision=decision, senses=["IMAGE", "FILES"], code=status["code"])
host.ok("confirm_request", request=host.ok("hosting_status")["requests"][0]["request"])
joiner.ok("admitted_yet")

def cpus():
    return cpu_s(host.p.pid), cpu_s(joiner.p.pid)


before = cpus()
start = time.monotonic()
joiner.send("next_comparison")
pair_line = joiner.answer_line()
pair_s = joiner.read_at - start
pair_cpu = [b - a for a, b in zip(before, cpus())]
pair = parsed("next_comparison", pair_line)
model = next(m for s in (pair["left"], pair["right"]) for m in s["material"] if m["sense"] == "FILES")
before = cpus()
start = time.monotonic()
joiner.ok("open_joined_material", key=model["key"], called=model["called"])
open_s = time.monotonic() - start
open_cpu = [b - a for a, b in zip(before, cpus())]
joiner.stop()
host.stop()

server = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", files],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
port = int(server.stdout.readline().split("port ")[1].split()[0])


def curl(names):
    start = time.monotonic()
    for name in names:
        subprocess.run(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{port}/{name}"], check=True)
    return time.monotonic() - start


curl_pair_s = curl(["left.png", "right.png"])
curl_model_s = curl(["model.dwg"])
server.terminate()
server.wait()

print("Each kestrabel time runs from the command to the last byte of its answer line (parsed after the clock stops).")
print("| transfer | bytes | kestrabel s | kestrabel MB/s | host CPU s | joiner CPU s | curl s | curl MB/s |")
print("|---|---|---|---|---|---|---|---|")
for label, size, ours, cpu, theirs in [
        ("next_comparison, two 20 MB pictures", 40 * MB, pair_s, pair_cpu, curl_pair_s),
        ("open_joined_material, a 200 MB file", 200 * MB, open_s, open_cpu, curl_model_s)]:
    print(f"| {label} | {size} | {ours:.2f} | {size / MB / ours:.1f} | {cpu[0]:.2f} | {cpu[1]:.2f} | {theirs:.2f} "
          f"| {size / MB / theirs:.1f} |")
shutil.rmtree(WORK, ignore_errors=True)
