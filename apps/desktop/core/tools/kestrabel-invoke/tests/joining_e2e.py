#!/usr/bin/env python3
"""Two kestrabel-invoke processes on 127.0.0.1: one hosts a decision whose
candidates carry pictures and a large file, the other joins it by address.
Each has its own data folder, TMPDIR and installation name. Usage:
joining_e2e.py TOOL WORKDIR"""

import base64
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time

TOOL, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


class Tool:
    """One tool process; call() sends a request and reads its answer."""

    def __init__(self, name):
        self.dir = os.path.join(WORK, name)
        self.data = os.path.join(self.dir, "data")
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp, exist_ok=True)
        self.start()

    def start(self):
        env = dict(os.environ, TMPDIR=self.tmp)
        self.p = subprocess.Popen([TOOL, "--data", self.data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, text=True)

    def call(self, command, **args):
        self.p.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
        self.p.stdin.flush()
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError(f"{command}: the tool ended")
            answer = json.loads(line)
            if "event" not in answer:
                return answer

    def ok(self, command, **args):
        answer = self.call(command, **args)
        if "ok" not in answer:
            raise RuntimeError(f"{command}: {answer}")
        return answer["ok"]

    def kill(self):
        self.p.kill()
        self.p.wait()

    def stop(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            self.p.wait(timeout=60)


def thread_states(pid):
    """The state letters of a process's threads as the kernel shows them ("T" when stopped, "gone" when it has ended)."""
    states = set()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return "gone"
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                states.add(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass  # a thread that has ended
    return "".join(sorted(states))


def wait_until(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def sha(data):
    return hashlib.sha256(data).hexdigest()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# The host's files: two pictures, one of them on both candidates, and a file
# of many pieces.
rng = random.Random(29)
files = os.path.join(WORK, "files")
os.makedirs(files)
north = bytes(rng.getrandbits(8) for _ in range(40_000))
shared = bytes(rng.getrandbits(8) for _ in range(30_000))
plan = bytes(rng.getrandbits(8) for _ in range(3_000_000))
write(os.path.join(files, "north.jpg"), north)
write(os.path.join(files, "shared.png"), shared)
write(os.path.join(files, "plan.dwg"), plan)
survey = os.urandom(40_000_000)
write(os.path.join(files, "survey.dwg"), survey)


def media(mid, name, kind):
    return {"media": mid, "path": os.path.join(files, name), "kind": kind, "role": "PRIMARY", "checksum": f"sum-{mid}"}


host = Tool("host")
host.ok("name_this_instance", name="Hostess")
decision = host.ok("create_decision", name="Chairs")["id"]
other = host.ok("create_decision", name="Lamps")["id"]
plans = host.ok("create_decision", name="Plans")["id"]
for title in ["Brass", "Glass", "Paper"]:
    host.ok("add_candidate", decision=other, title=title)
host.stop()
created = [
    {"candidate": "c-north", "title": "North", "media": [media("m-north", "north.jpg", "IMAGE"),
                                                         media("m-shared-1", "shared.png", "IMAGE"),
                                                         media("m-plan", "plan.dwg", "OTHER")]},
    {"candidate": "c-south", "title": "South", "media": [media("m-shared-2", "shared.png", "IMAGE")]},
    {"candidate": "c-west", "title": "West", "media": []},
]
record = {"op": "import", "created": [{"subtitle": None, "content": None, "readings": [], "attributes": [], **c}
                                      for c in created], "refreshed": []}
seeded = subprocess.run([TOOL, "--data", host.data, "--record", decision], input=json.dumps(record) + "\n",
                        capture_output=True, text=True, timeout=120)
check("seeding", '"ok"' in seeded.stdout, seeded.stdout + seeded.stderr)
survey_record = {"op": "import", "refreshed": [], "created": [
    {"candidate": f"p-{n}", "title": n, "subtitle": None, "content": None, "readings": [], "attributes": [],
     "media": [media(f"m-survey-{n}", "survey.dwg", "OTHER")] if n == "one" else []} for n in ["one", "two", "three"]]}
seeded = subprocess.run([TOOL, "--data", host.data, "--record", plans], input=json.dumps(survey_record) + "\n",
                        capture_output=True, text=True, timeout=120)
check("seeding the plans", '"ok"' in seeded.stdout, seeded.stdout + seeded.stderr)
host.start()
host.ok("set_goal", decision=decision, goal={"goal": "pick_one"})
status = host.ok("start_hosting", decision=decision)
port, code = status["port"], status["code"]
at = {"host": "127.0.0.1", "port": port}

# 1. Pairing.
joiner = Tool("joiner")
joiner.ok("name_this_instance", name="Ada")
offers = joiner.ok("offered_at", at=at, code=code)
check("offered_at lists the offer", [o["decision"] for o in offers] == [decision], offers)
senses = ["TEXT", "IMAGE", "FILES"]


def join_and_confirm(tool, expect_refusal=None, criterion="Chairs"):
    confirming = tool.ok("join_host", at=at, decision=decision, senses=senses, code=code)
    pending = host.ok("hosting_status")["requests"]
    check("the digits match the host's", [p["digits"] for p in pending] == [confirming["digits"]],
          (confirming, pending))
    check("waiting before confirming", tool.ok("admitted_yet") == {"state": "waiting"})
    host.ok("confirm_request", request=pending[0]["request"])
    answer = tool.call("admitted_yet")
    if expect_refusal:
        check("refused", answer == {"err": expect_refusal}, answer)
    else:
        want = {"state": "in", "joined": {"decision": decision, "at": at, "criterion": criterion,
                                          "criterion_version": 1, "withheld": []}}
        check("admitted", answer == {"ok": want}, answer)


join_and_confirm(joiner)
own = host.call("join_host", at=at, decision=decision, senses=senses, code=code)
check("own host", own == {"err": "This is your own host. Ask a colleague to join from their computer."}, own)
nameless = Tool("nameless")
unnamed = nameless.call("join_host", at=at, decision=decision, senses=senses, code=code)
check("unnamed", unnamed == {"err": "this installation needs a name before it can join anything"}, unnamed)
nameless.stop()

# 2. Judging.
pair = joiner.ok("next_comparison")
check("a pair", pair["state"] == "comparison", pair)
sides = {pair["left"]["candidate"]: pair["left"], pair["right"]["candidate"]: pair["right"]}
by_hash = {sha(north): north, sha(shared): shared}
for side in sides.values():
    for m in side["material"]:
        if m["source"]:
            data = base64.b64decode(m["source"].split(",", 1)[1])
            check("a data URL holds the host's bytes", by_hash.get(m["key"]) == data, m["called"])
if "c-north" in sides and "c-south" in sides:
    first = pair["left"] if pair["left"]["candidate"] == "c-north" else pair["right"]
    second = pair["right"] if first is pair["left"] else pair["left"]
    expected = len(north) + len(shared) if first is pair["left"] else len(shared) + len(north)
    check("a file on both sides counts once", pair["fetched"] == len(north) + len(shared), pair["fetched"])
    later = second["material"][0] if second is pair["right"] else first["material"][1]
    check("the repeat is already held", later["already_held"], later)
plan_held = any(m["key"] == sha(plan) and m["on_open"] for side in sides.values() for m in side["material"])
check("the large file is named, not fetched", plan_held and pair["fetched"] < len(plan), pair["fetched"])
opened = joiner.call("open_joined_material", key=sha(plan), called="plan.dwg")
check("the file opens", opened == {"ok": None}, opened)
saved = [os.path.join(r, f) for r, _, fs in os.walk(joiner.tmp) for f in fs if f.endswith("-plan.dwg")]
check("saved whole with the host's hash", len(saved) == 1 and sha(open(saved[0], "rb").read()) == sha(plan), saved)
recorded = joiner.ok("submit_judgement", lease=pair["lease"], verdict="LEFT",
                     because="Reason from Ada: prefer the bigger picture")
check("recorded", recorded == {"crosscheck": False}, recorded)
judges = host.ok("hosting_status")["judges"]
check("answered 1", [(j["identity"], j["answered"]) for j in judges] == [("Ada", 1)], judges)
# The reason is the host's: in its report under Ada's name, and its undo
# says whose answer it takes back.
rendered = host.ok("render_document", decision=decision, format="markdown", generated=None)
with open(rendered["temp"], encoding="utf-8") as f:
    report = f.read()
check("the judges' own words", "### The judges' own words\n\n> Reason from Ada: prefer the bigger picture\n>\n> *Ada, on "
      in report, report)
host.ok("discard_export", temp=rendered["temp"])
undo = host.ok("history_state", decision=decision)["undo"]
check("the undo names Ada", undo.startswith("Withdraw Ada's answer: Chose "), undo)
answers = 1

# 3. Leave while holding a pair, then rejoin with the seat key.
pair = joiner.ok("next_comparison")
check("a second pair", pair["state"] == "comparison", pair)
check("holding 1", [j["holding"] for j in host.ok("hosting_status")["judges"]] == [1])
joiner.ok("leave")
check("holding 0 after leave", [j["holding"] for j in host.ok("hosting_status")["judges"]] == [0])
join_and_confirm(joiner)
judges = host.ok("hosting_status")["judges"]
check("rejoined under the same name", [j["identity"] for j in judges] == ["Ada"], judges)

# Judging on until the host answers wait.
last = None
for _ in range(20):
    last = joiner.ok("next_comparison")
    if last["state"] == "wait":
        break
    joiner.ok("submit_judgement", lease=last["lease"], verdict="LEFT" if answers % 2 else "RIGHT", because=" ok ")
    answers += 1
check("judged until a wait", last is not None and last["state"] == "wait", last)
if last and last["state"] == "wait":
    check("the standing", last["standing"] is not None and last["standing"]["settled"] == answers
          and last["standing"]["goal_met"], (last, answers))

# 4. The host away: stopped, the answer does not arrive and the pair is held
# again; pressing again after it resumes records it once, or is told the
# first one arrived. Then killed and restarted: nothing recorded twice, and a
# new join seats the joiner under its old name.
host.ok("start_hosting", decision=other)
decision = other
joiner.ok("leave")
join_and_confirm(joiner, criterion="Lamps")
pair = joiner.ok("next_comparison")
check("a pair of the second decision", pair["state"] == "comparison", pair)
host.p.send_signal(signal.SIGSTOP)
check("every thread of the host stops", wait_until(lambda: thread_states(host.p.pid) == "T"), thread_states(host.p.pid))
sent = time.monotonic()
away = joiner.call("submit_judgement", lease=pair["lease"], verdict="RIGHT", because=None)
waited = time.monotonic() - sent
host.p.send_signal(signal.SIGCONT)
check("unreachable while stopped", away.get("err", "").startswith("could not reach the host: "),
      (away, f"answered after {waited:.1f} s, the host's threads {thread_states(host.p.pid)}"))
again = joiner.call("submit_judgement", lease=pair["lease"], verdict="RIGHT", because=None)
check("pressed again", again == {"ok": {"crosscheck": False}} or again == {"err": "the host refused: no such lease"},
      again)


def lamps_answers():
    return [j["answered"] for j in host.ok("hosting_status")["judges"] if j["decision"] == other]


check("one answer", lamps_answers() == [1], lamps_answers())
host.kill()
host.start()
status = host.ok("start_hosting", decision=other)
at, code = {"host": "127.0.0.1", "port": status["port"]}, status["code"]
joiner.ok("leave")
join_and_confirm(joiner, criterion="Lamps")
judges = [j for j in host.ok("hosting_status")["judges"] if j["decision"] == other]
check("the old name, nothing twice", [(j["identity"], j["answered"]) for j in judges] == [("Ada", 1)], judges)

# 6. The joiner killed while holding a pair: a new process has no seat key.
held = joiner.ok("next_comparison")
check("a pair to hold", held["state"] == "comparison", held)
joiner.kill()
joiner.start()
join_and_confirm(joiner, expect_refusal="the host refused: somebody is already joined to that decision under "
                                        "this judge's name. Try again once they have left", criterion="Lamps")
# 5. The host killed while a large file arrives: the part-way sentence and
# nothing at the file's path; after a restart and a new join it arrives whole.
host.ok("start_hosting", decision=plans)
decision = plans
join_and_confirm(joiner, criterion="Plans")
pair = None
for _ in range(5):
    pair = joiner.ok("next_comparison")
    if pair["state"] == "comparison" and "p-one" in (pair["left"]["candidate"], pair["right"]["candidate"]):
        break
    if pair["state"] == "comparison":
        joiner.ok("submit_judgement", lease=pair["lease"], verdict="EQUAL", because=None)
check("a pair with the survey", pair and pair["state"] == "comparison", pair)
answered_before = [j["answered"] for j in host.ok("hosting_status")["judges"] if j["decision"] == plans]
joiner.p.stdin.write(json.dumps({"command": "open_joined_material", "args": {"key": sha(survey), "called": "survey.dwg"}}) + "\n")
joiner.p.stdin.flush()


def parts():
    return [f for _, _, fs in os.walk(joiner.tmp) for f in fs if f.endswith("-survey.dwg.part")]


wait_until(parts)
host.kill()
cut = json.loads(joiner.p.stdout.readline())
check("stopped part way", cut.get("err", "").startswith("The file stopped arriving part way (could not reach the host: ")
      and cut["err"].endswith("). Press Open again to continue from where it stopped."), cut)
whole = [f for _, _, fs in os.walk(joiner.tmp) for f in fs if f.endswith("-survey.dwg")]
check("nothing at the file's path", whole == [], whole)
host.start()
status = host.ok("start_hosting", decision=plans)
at, code = {"host": "127.0.0.1", "port": status["port"]}, status["code"]
join_and_confirm(joiner, criterion="Plans")
judges = [j for j in host.ok("hosting_status")["judges"] if j["decision"] == plans]
check("the answers before the kill stay", [j["answered"] for j in judges] == answered_before, (judges, answered_before))
for _ in range(5):
    pair = joiner.ok("next_comparison")
    if pair["state"] == "comparison" and "p-one" in (pair["left"]["candidate"], pair["right"]["candidate"]):
        break
opened = joiner.call("open_joined_material", key=sha(survey), called="survey.dwg")
check("the survey opens", opened == {"ok": None}, opened)
saved = [os.path.join(r, f) for r, _, fs in os.walk(joiner.tmp) for f in fs if f.endswith("-survey.dwg")]
check("it arrived whole", len(saved) == 1 and sha(open(saved[0], "rb").read()) == sha(survey), saved)

joiner.stop()
host.stop()

if failures:
    print("\n".join(failures))
    sys.exit(1)
shutil.rmtree(WORK, ignore_errors=True)
