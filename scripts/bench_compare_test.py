#!/usr/bin/env python3
"""The figures bench_compare.py reads from the benches' outputs, and the marks
its table gives."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_compare as bc  # noqa: E402


class TextFigures(unittest.TestCase):
    def test_lines_tables_and_units(self):
        output = """\
decision: 1,000 candidates, 20,000 answers
markdown                         3.70 s       1.2 MB/s    150.3 MB peak        4.4 MB out
  core, record_choice posted to --serve:  median 15.1 ms (min 13.9 ms, max 16.9 ms; 10 answers)
data addresses on the judging screen: median 947 ms (931, 972)
add_local_folder: 3.21 s, 51200 KB peak (/tmp/kestrabel-abc/data)
1,000 candidates: kestrabel pdf       10.35 s    742 pages

| 32 connections, 3 s | asks/s | p99 ms | peak memory |
|---|---|---|---|
| sealed standing ask (226 B answer) | 61001 | 0.986 | 80.9 MiB |

┌──────────┬─────────────┬─────────┐
│ (index)  │ calls_per_s │ p99_ms  │
├──────────┼─────────────┼─────────┤
│ anchor   │ 7403        │ '1.044' │
└──────────┴─────────────┴─────────┘
  "Keep all" pressed → groups laid out:      61.1 ms (46.9–74.6)

goal               n      mean    min  lower bound
rank_all           8      16.1     14           16
rank_all          16      47.4     43           45
"""
        got = bc.text_figures(output)
        cases = [
            ("decision [candidates]", 1000, bc.UNKNOWN),
            ("decision [answers]", 20000, bc.UNKNOWN),
            ("markdown [s]", 3.7, bc.LOWER),
            ("markdown [MB/s]", 1.2, bc.HIGHER),
            ("markdown [MB peak]", 150.3, bc.LOWER),
            ("core, record_choice posted to --serve: median [ms]", 15.1, bc.LOWER),
            ("core, record_choice posted to --serve: median · max [ms]", 16.9, bc.LOWER),
            ("data addresses on the judging screen: median [ms] (3)", 972, bc.LOWER),
            ("add_local_folder [KB peak]", 51200, bc.LOWER),
            ("1,000 candidates: kestrabel pdf [s]", 10.35, bc.LOWER),
            ("sealed standing ask (226 B answer) — asks/s", 61001, bc.HIGHER),
            ("sealed standing ask (226 B answer) — peak memory [MiB]", 80.9, bc.LOWER),
            ("rank_all 16 — mean", 47.4, bc.UNKNOWN),
            ("anchor — calls_per_s", 7403, bc.HIGHER),
            ("anchor — p99_ms", 1.044, bc.LOWER),
            ('"Keep all" pressed → groups laid out [ms]', 61.1, bc.LOWER),
            ('"Keep all" pressed → groups laid out [ms] (3)', 74.6, bc.LOWER),
            ("rank_all 8 — lower bound", 16, bc.UNKNOWN),
        ]
        for name, value, better in cases:
            with self.subTest(name=name):
                self.assertIn(name, got)
                self.assertEqual(got[name], value)
                self.assertEqual(bc.direction(name), better)
        # A path in a line names no figure, so both commits' names agree.
        self.assertFalse([n for n in got if "/tmp" in n])


class GoogleBenchmark(unittest.TestCase):
    def write(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        f.write(text)
        f.close()
        self.addCleanup(Path(f.name).unlink)
        return f.name

    def test_median_aggregate_counters_renames_and_a_run_stopped_part_way(self):
        runs = [{"name": "BM_A/1", "run_name": "BM_A/1", "run_type": "iteration", "repetitions": 3,
                 "real_time": t, "cpu_time": t, "time_unit": "ms", "iterations": 1, "kernel_ms": 2.0}
                for t in (5.0, 9.0, 7.0)]
        median = dict(runs[0], run_type="aggregate", aggregate_name="median", real_time=7.0)
        renamed = {"name": "BM_RecordChoice/20", "run_type": "iteration", "real_time": 3.0, "time_unit": "ms",
                   "iterations": 4, "items_per_second": 10.0}
        whole = json.dumps({"context": {}, "benchmarks": runs + [median, renamed]}, indent=2)
        got = bc.gbench_figures(self.write(whole), bc.later_name)
        self.assertEqual(got["BM_A/1 [real ms]"], 7.0)
        self.assertEqual(got["BM_A/1 · kernel_ms"], 2.0)
        self.assertEqual(got["BM_RecordChoice/20/200/5/0 · items_per_second"], 10.0)
        self.assertEqual(bc.direction("BM_RecordChoice/20/200/5/0 · items_per_second"), bc.HIGHER)
        # Killed in the middle of the third benchmark: the first two stand.
        cut = whole[:whole.index('"name": "BM_A/1"', whole.index('"name": "BM_A/1"') + 1) + 30]
        self.assertEqual(bc.gbench_figures(self.write(cut))["BM_A/1 [real ms]"], 5.0)


class Table(unittest.TestCase):
    def test_marks_by_direction_new_figures_and_failures(self):
        side = lambda label: bc.Side(label, label * 5, Path("."), Path("."), Path("."))
        o = lambda figures: bc.Outcome(figures=figures)
        results = {"b": {
            "before": [o({"x [ms]": v, "r [MB/s]": 100, "n": 5, "same [s]": 1.0}) for v in (10, 11, 12)],
            "after": [o({"x [ms]": v, "r [MB/s]": 80, "n": 7, "same [s]": 1.0, "new [s]": 2}) for v in (14, 13, 15)]
            + [bc.Outcome(error="exit 1: broke")],
        }}

        class Options:
            quick, runs = True, 3

        text = bc.table(results, ["b"], Options, side("a"), side("b"), [], [])
        rows = {line.split(" | ")[1]: line for line in text.splitlines() if line.startswith("| b |")}
        self.assertIn("| 11.0 | 14.0 | 1.27 | ↓ | **worse** | 10.0–12.0 | 13.0–15.0 |", rows["x [ms]"])
        self.assertIn("| 0.80 | ↑ | **worse** |", rows["r [MB/s]"])
        self.assertIn("| ? | **moved** |", rows["n"])
        # Ranges that meet: the move may be the machine's load.
        results["b"]["after"][0].figures["x [ms]"] = 12
        text = bc.table(results, ["b"], Options, side("a"), side("b"), [], [])
        self.assertIn("**worse** (runs overlap)", text)
        self.assertIn("| — | 2.000 | — | ↓ | new figure |", rows["new [s]"])
        self.assertNotIn("same [s]", rows)
        self.assertIn("b (after): 1 of 4 runs failed: exit 1: broke", text)


if __name__ == "__main__":
    unittest.main()
