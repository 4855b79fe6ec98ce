#!/usr/bin/env python3
"""A host (kestrabel-invoke) and a joiner (kestrabel-join-cli) over
127.0.0.1: pair, confirm, next, evidence, judge; a join over /ask seats
nobody; SIGKILL the host in a stream of judgements, restart it on the same
folder, and check that every `recorded` reply has exactly one answer in the
store and that seats.json still reads.

usage: over_sockets_test.py KESTRABEL_INVOKE KESTRABEL_JOIN_CLI WORK_DIR"""

import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys

invoke, join_cli, work = sys.argv[1:4]
data = os.path.join(work, "host")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


class Tool:
    def __init__(self, argv):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)

    def send(self, obj):
        self.p.stdin.write(json.dumps(obj) + "\n")
        self.p.stdin.flush()

    def read(self):
        while True:
            line = self.p.stdout.readline()
            if not line:
                return None
            value = json.loads(line)
            if "event" not in value:
                return value

    def ask(self, obj):
        self.send(obj)
        return self.read()

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            self.p.wait(timeout=30)


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


def ok(answer, what):
    check(answer is not None and "ok" in answer, f"{what}: {answer}")
    return answer["ok"]


host = Tool([invoke, "--data", data])
command = lambda which, **args: ok(host.ask({"command": which, "args": args}), which)
decision = command("create_decision", name="Chairs")["id"]
for title in "ABCDEFGH":
    command("add_candidate", decision=decision, title=title)
status = command("start_hosting", decision=decision)
port, code = status["port"], status["code"]

joiner = Tool([join_cli])
ok(joiner.ask({"op": "knock", "host": f"http://127.0.0.1:{port}", "code": code}), "knock")
judge = {"id": "mcp:bench", "identity": "Bench model", "kind": "MODEL", "senses": ["TEXT"], "concurrency": 1}
ok(joiner.ask({"op": "offer", "decision": decision, "judge": judge, "instance": None}), "offer")
requests = command("hosting_status")["requests"]
check(len(requests) == 1, "one request listed")
command("confirm_request", request=requests[0]["request"])
check(ok(joiner.ask({"op": "await"}), "await")["state"] == "admitted", "admitted")


def ask(message):
    return ok(joiner.ask({"op": "ask", "ask": message}), message["ask"])["reply"]


# A join over /ask is refused and seats nobody.
other = dict(judge, id="someone-else", identity="Someone")
reply = ask({"ask": "join", "decision": decision, "judge": other, "code": code, "instance": None})
check(reply == {"reply": "refused", "because": "joining goes through pairing, not through an ask"}, reply)
check([j["id"] for j in command("hosting_status")["judges"]] == ["mcp:bench"], "nobody else seated")

lease = ask({"ask": "next", "decision": decision, "judge": "mcp:bench", "slice": ["TEXT"]})
check(lease["reply"] == "comparison", lease)
lease = lease["lease"]
evidence = ask({"ask": "evidence", "lease": lease["id"], "candidate": lease["left"]})
check(evidence["reply"] == "evidence" and "title" in evidence["body"], evidence)
recorded = ask({"ask": "judge", "decision": decision,
                "judgement": {"lease": lease["id"], "verdict": "LEFT", "because": None}})
check(recorded["reply"] == "recorded", recorded)
view = command("decision_view", decision=decision)
check(view["ranking"]["stats"]["direct_relations"] == 1, "the host's view holds the answer")
db = sqlite3.connect(os.path.join(data, "workspace.kesta"))
row = db.execute("SELECT source, judged_by FROM preference_events").fetchone()
check(row[0] == "AI_SUGGESTED" and json.loads(row[1])["judge"] == "Bench model", row)
db.close()
answered = 1

# A stream of judgements; the host is killed with one in flight.
killed = False
for _ in range(40):
    nxt = ask({"ask": "next", "decision": decision, "judge": "mcp:bench", "slice": ["TEXT"]})
    if nxt["reply"] != "comparison":
        break
    joiner.send({"op": "ask", "ask": {"ask": "judge", "decision": decision, "judgement": {
        "lease": nxt["lease"]["id"], "verdict": "RIGHT", "because": None}}})
    if answered == 10:
        os.kill(host.p.pid, signal.SIGKILL)
        host.p.wait(timeout=30)
        killed = True
        joiner.read()  # the in-flight answer, or a failure to reach the host
        break
    answer = joiner.read()
    check(ok(answer, "judge")["reply"]["reply"] == "recorded", answer)
    answered += 1
check(killed, "the host was killed in the stream")
joiner.close()

host = Tool([invoke, "--data", data])
command = lambda which, **args: ok(host.ask({"command": which, "args": args}), which)
check(any(d["id"] == decision for d in command("list_decisions")), "the workspace opens")
db = sqlite3.connect(os.path.join(data, "workspace.kesta"))
ids = [r[0] for r in db.execute("SELECT id FROM preference_events WHERE decision_id = ?", (decision,))]
check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity")
logged = db.execute("SELECT COUNT(*) FROM command_log WHERE decision_id = ? AND command_json LIKE '%record_preference%'",
                    (decision,)).fetchone()[0]
db.close()
check(len(ids) == len(set(ids)), "no answer twice")
check(answered <= len(ids) <= answered + 1, f"{answered} recorded replies, {len(ids)} answers")
check(logged == len(ids), "each answer logged once")
with open(os.path.join(data, "seats.json")) as f:
    check(json.load(f) == {decision: {"mcp:bench": "Bench model"}}, "seats.json reads")
status = command("start_hosting", decision=decision)
check(status["offers"][0]["decision"] == decision, "hosting again")
host.close()
shutil.rmtree(work, ignore_errors=True)
