#!/usr/bin/env python3
"""The benchmarks' decision: 1,000 candidates with five cited values each and
ANSWERS recorded answers (20,000 by default), as kestrabel-export-cli apply
lines on standard output. Usage: decision_fixture.py DECISION [ANSWERS]"""
import json, random, sys
decision = sys.argv[1]
answers = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
random.seed(7)
created = [{"candidate": f"c{i:04d}", "title": f"Candidate {i}", "media": [],
            "attributes": [[f"k{j}", {"value": {"type": "text", "value": f"v{i}-{j}"}, "source": "EXTRACTED",
                                      "source_ref": None,
                                      "provenance": {"document": "/docs/sheet.csv", "sheet": None, "page": j,
                                                     "rect": None, "picture": None, "confidence": 0.9,
                                                     "before": "a ", "quote": f"v{i}-{j}", "after": " b"},
                                      "confidence": None, "review_state": "UNREVIEWED", "user_override": None}]
                           for j in range(5)]} for i in range(1000)]
print(json.dumps({"decision": decision, "command": {"op": "import", "created": created, "refreshed": []}}))
for n in range(answers):
    a, b = random.sample(range(1000), 2)
    left, right = f"c{a:04d}", f"c{b:04d}"
    winner = left if a < b else right
    print(json.dumps({"decision": decision, "command": {"op": "record_preference", "event": f"ev-{n}", "left": left,
                      "right": right, "outcome": {"kind": "preferred", "candidate": winner}, "source": "USER",
                      "blind": False}}))
