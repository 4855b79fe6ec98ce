#!/usr/bin/env python3
"""Every benchmark of the repository on two commits, side by side.

usage: bench_compare.py BEFORE AFTER [--quick] [--runs N] [--work DIR]
                        [--build-before DIR] [--build-after DIR]
                        [--only REGEX] [--skip REGEX] [--jobs N] [--out FILE]
                        [--list]

Each commit gets a git worktree and a build (RelWithDebInfo at -O2, benches
on, through ccache where it is installed) in WORK (a new temporary folder
unless --work names one; a worktree or build already there is reused, so a
second run only builds what changed). --build-before/--build-after reuse a build folder
instead; its sources are the folder its cache names.

The benches run in rounds. In every round each bench runs once on each
commit, one right after the other, the first of the two alternating from
round to round (A B, B A, A B …), so drifting load falls on both sides.
Each figure is the median over the rounds. The table marks every figure
whose median moved by more than 10 %, with the way that is better for it.
A bench that fails or times out on one side is reported as failed there
and the rounds go on.

--quick runs smaller sizes (short hosting and ask phases, a 2,000-answer
PDF, a smaller folder, fewer calls and answers) and leaves out the benches
that need minutes per run whatever their arguments (the office-suite sheet
conversions, the recogniser pages); without it every bench runs at its own
defaults."""

import argparse
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

MOVED = 0.10


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, file=sys.stderr, flush=True)


def sh(argv, **kw):
    return subprocess.run(argv, check=True, text=True, **kw)


# ---- the two sides -----------------------------------------------------------


@dataclass
class Side:
    label: str  # "before" or "after"
    commit: str  # full hash
    src: Path
    build: Path
    work: Path  # this side's scratch folder, kept across rounds

    def has(self, relative):
        return (self.src / relative).exists()

    def text(self, relative):
        p = self.src / relative
        return p.read_text(errors="replace") if p.exists() else ""

    def bin(self, relative):
        return self.build / relative


def resolve(repo, rev):
    return sh(["git", "-C", str(repo), "rev-parse", "--verify", rev + "^{commit}"],
              capture_output=True).stdout.strip()


def source_of(build):
    cache = Path(build) / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            return Path(line.split("=", 1)[1])
    raise SystemExit(f"{cache}: no CMAKE_HOME_DIRECTORY")


def launcher():
    """ccache where the machine has it; a plain build otherwise."""
    return ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []


def configure_flags():
    return ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g0 -DNDEBUG", *launcher(), "-DKESTRABEL_BENCH=ON"]


def npm_ready(folder, extra=()):
    """npm ci once per worktree: the lock file's hash is kept beside it."""
    lock = folder / "package-lock.json"
    if not lock.exists():
        return
    stamp = folder / "node_modules" / ".bench-compare-lock"
    want = str(lock.stat().st_mtime_ns) + ":" + str(lock.stat().st_size)
    if stamp.exists() and stamp.read_text() == want:
        return
    sh(["npm", "ci", "--silent", *extra], cwd=folder, stdout=subprocess.DEVNULL)
    stamp.write_text(want)


def prepare(repo, label, rev, work, given_build, jobs):
    commit = resolve(repo, rev)
    if given_build:
        build = Path(given_build).resolve()
        src = source_of(build)
        head = sh(["git", "-C", str(src), "rev-parse", "HEAD"], capture_output=True).stdout.strip()
        if head != commit:
            log(f"{label}: {build} was configured from {src}, whose HEAD is {head[:9]}, not {commit[:9]}")
    else:
        src = work / commit[:7]
        if not (src / ".git").exists():
            log(f"{label}: worktree of {commit[:7]} in {src}")
            sh(["git", "-C", str(repo), "worktree", "add", "--detach", str(src), commit],
               stdout=subprocess.DEVNULL)
        build = src / "build"
    log(f"{label}: building {commit[:7]} in {build}")
    window = src / "apps/desktop/window"
    npm_ready(window)
    sh(["npm", "run", "--silent", "build"], cwd=window, stdout=subprocess.DEVNULL)
    if (src / "third_party/onnxruntime").is_dir():
        npm_ready(src / "third_party/onnxruntime", ["--ignore-scripts"])
    if (src / "apps/mcp/tests/sdk").is_dir():
        npm_ready(src / "apps/mcp/tests/sdk")
    if not (build / "CMakeCache.txt").exists() or not given_build:
        sh(["cmake", "-S", str(src), "-B", str(build), *configure_flags()], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", str(build), "-j", str(jobs)], stdout=subprocess.DEVNULL)
    if (src / "apps/desktop/app/bench").is_dir():
        sh(["cmake", "--build", str(build), "-j", str(jobs), "--target", "kestrabel-report-layout-bench"],
           stdout=subprocess.DEVNULL)
    scratch = work / f"{commit[:7]}-runs"
    scratch.mkdir(parents=True, exist_ok=True)
    return Side(label, commit, src, build, scratch)


def release_build(side, jobs):
    """The scripts that build their own Release tree (build-bench in the
    sources) get one at the same -O2 as the rest, configured here first."""
    folder = side.src / "build-bench"
    if not (folder / "CMakeCache.txt").exists():
        sh(["cmake", "-S", str(side.src), "-B", str(folder), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g0 -DNDEBUG", *launcher()],
           stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", str(folder), "-j", str(jobs), "--target", "kestrabel-ingest-cli"],
       stdout=subprocess.DEVNULL)


# ---- figures -----------------------------------------------------------------

LOWER = "lower"
HIGHER = "higher"
UNKNOWN = "?"


def direction(name):
    """Which way is better, from the figure's unit (in brackets) or its name."""
    unit = re.search(r"\[([^\]]*)\]", name)
    for n in ([unit.group(1).lower()] if unit and unit.group(1) else []) + [name.lower()]:
        if re.search(r"/s\b|per[_ ]?s(ec(ond)?)?\b|_per_|\brate\b|throughput|hits?\b", n):
            return HIGHER
        if re.search(r"\b(ns|us|µs|ms|s|sec|seconds|min)\b|\btime|_ms\b|_us\b|_ns\b|_s\b|latency|p50|p99|"
                     r"\b(kb|kib|mb|mib|gb|gib)\b|peak|memory|heap|resident|\bcer\b|error|waits?\b|fail", n):
            return LOWER
    return UNKNOWN


NUMBER = re.compile(r"(?<![\w.])[-+]?\d[\d,]*(?:\.\d+)?(?:e[-+]?\d+)?(?![\w.])|(?<![\w.])[-+]?\.\d+(?![\w.])")


def number(text):
    return float(text.replace(",", ""))


def clean(text):
    return re.sub(r"\s+", " ", text).strip(" ,;:()=|'–").strip()


def boxes_as_pipes(line):
    """A table drawn with box characters (node's console.table) read as a
    Markdown one."""
    if line.strip() and not line.strip(" ─┼├┤┌┐└┘┬┴│"):
        return "|---|" if "┼" in line else ""
    return line.replace("│", "|")


def text_figures(output):
    """Figures of a bench that prints lines for people. In a Markdown table,
    each number cell under its column's header, named by the row's first
    cell. Elsewhere each number on a line, named by the words before the
    line's first number, the words between it and the number before it that
    follow a comma or a bracket, and its unit: what follows it up to the
    next comma, bracket or number. Paths are left out of names."""
    figures = {}

    def put(name, value):
        base, n = name, 2
        while name in figures:
            name, n = f"{base} ({n})", n + 1
        figures[name] = value

    def columns(line):
        return [c for c in re.split(r"\s{2,}", line.strip()) if c]

    header, spaced = None, []
    lines = [boxes_as_pipes(re.sub(r"(?<![\w/])/[^\s,;:)]+", "PATH", l)) for l in output.splitlines()] + [""]

    def flush_spaced():
        # A table aligned with spaces: each row named by as few leading cells
        # as make the rows apart.
        if not spaced:
            return
        head, rows = spaced[0], spaced[1:]
        width = 1
        while width < len(head) and len({tuple(r[:width]) for r in rows}) < len(rows):
            width += 1
        for r in rows:
            for k in range(width, len(r)):
                m = NUMBER.search(r[k])
                if m:
                    unit = clean(r[k][m.end():])
                    put(f"{' '.join(r[:width])} — {head[k]}" + (f" [{unit}]" if unit else ""), number(m.group()))
        spaced.clear()

    for i, raw in enumerate(lines):
        line = raw.strip()
        cells = columns(raw)
        if spaced and len(cells) == len(spaced[0]) and NUMBER.search(line):
            spaced.append(cells)
            continue
        flush_spaced()
        following = columns(lines[i + 1]) if i + 1 < len(lines) else []
        if (len(cells) >= 3 and not NUMBER.search(line) and not line.startswith("|")
                and len(following) == len(cells)):
            spaced.append(cells)
            continue
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            following = lines[i + 1].strip() if i + 1 < len(lines) else ""
            if re.fullmatch(r"\|?\s*:?-{2,}.*", following):
                header = cells
                continue
            if re.fullmatch(r":?-{2,}:?", cells[0]) or header is None:
                continue
            for k, cell in enumerate(cells[1:], start=1):
                m = NUMBER.search(cell)
                if not m or k >= len(header):
                    continue
                unit = clean(cell[m.end():])
                put(f"{cells[0]} — {header[k]}" + (f" [{unit}]" if unit else ""), number(m.group()))
            continue
        header = None
        matches = list(NUMBER.finditer(line))
        if not matches:
            continue
        prefix = clean(line[:matches[0].start()])
        if not prefix and len(matches) > 1:
            # A line that starts with a count ("1,000 candidates: …") is named by it.
            prefix, matches = clean(line[:matches[1].start()]), matches[1:]
        prefix = prefix or "(line)"
        lead, last_unit = "", ""
        for k, m in enumerate(matches):
            end = matches[k + 1].start() if k + 1 < len(matches) else len(line)
            after = line[m.end():end]
            cut = re.search(r"[,;(–]", after)
            unit = clean(after[:cut.start()] if cut else after)[:40]
            # A bare number in a list after a figure (its runs) has its unit.
            unit = unit or ("" if lead else last_unit)
            last_unit = unit or last_unit
            put(prefix + (f" · {lead}" if lead else "") + (f" [{unit}]" if unit else ""), number(m.group()))
            lead = clean(after[cut.end():]) if cut else ""
    return figures


def gbench_json(text):
    """The file Google Benchmark writes, or, of a run stopped part way, the
    benchmarks it finished."""
    try:
        return json.loads(text)
    except ValueError:
        end = text.rfind("\n    },")
        if end < 0:
            raise
        return json.loads(text[:end] + "\n    }\n  ]\n}")


def gbench_figures(path, rename=None):
    """Google Benchmark's JSON: each benchmark's real time and its counters;
    when the bench repeats itself, its median aggregate."""
    data = gbench_json(Path(path).read_text())
    medians, runs = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        name = rename(name) if rename else name
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    rows = {**runs, **medians}
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
            "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
            "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
    figures = {}
    for name, b in rows.items():
        figures[f"{name} [real {b.get('time_unit', 'ns')}]"] = float(b["real_time"])
        for key, value in b.items():
            if key not in skip and isinstance(value, (int, float)):
                figures[f"{name} · {key}"] = float(value)
    return figures


# ---- the benches -------------------------------------------------------------


@dataclass
class Run:
    argv: list
    cwd: Path = None
    env: dict = field(default_factory=dict)
    json_out: Path = None  # Google Benchmark's figures; otherwise the output's lines
    rename: bool = False  # earlier benchmark names as their later ones
    scratch: Path = None  # the bench's own folder, kept between rounds unless a run fails
    timeout: float = 600


@dataclass
class Bench:
    name: str
    exists: object  # Side -> bool
    make: object  # (Side, Options, other Side) -> Run
    quick: bool = True  # run under --quick
    prepare: object = None  # (Side, jobs) -> None, once per side
    note: str = ""
    describe: object = None  # (before, after, Options) -> a note on what differs


def gbench_targets(side):
    """Every Google Benchmark program the build made: the <library>-bench
    programs of the bench/ folders."""
    found = []
    for p in sorted(side.build.rglob("kestrabel-*-bench")):
        if p.is_file() and os.access(p, os.X_OK) and any(k in p.read_bytes() for k in (b"libbenchmark", b"benchmark_list_tests")):
            found.append(p.relative_to(side.build))
    return found


_listed = {}

# Benchmarks that took new names with new parameters: the earlier name beside
# the later one of the same sizes (c candidates, 10 answers each, 5 % against
# the hidden order, bare rows).
RENAMED = {f"BM_{what}/{c}": f"BM_{what}/{c}/{c * 10}/5/0"
           for what in ("RecordChoice", "DecisionView") for c in (20, 200, 1000)}


def later_name(name):
    return RENAMED.get(name, name)


def gbench_names(side, relative):
    key = (side.label, str(relative))
    if key not in _listed:
        try:
            out = subprocess.run([str(side.bin(relative)), "--benchmark_list_tests=true"], capture_output=True,
                                 text=True, timeout=120, cwd=side.work).stdout
            _listed[key] = [l.strip() for l in out.splitlines() if l.strip()]
        except (OSError, subprocess.TimeoutExpired):
            _listed[key] = []
    return _listed[key]


def gbench(relative, full_timeout):
    """A Google Benchmark program. With --quick, each benchmark gets a short
    minimum time and only the benchmarks both commits have are run (the new
    ones include the slowest: they are listed as new)."""
    name = Path(relative).name

    def make(side, opts, other):
        out = side.work / "logs" / f"{name}.{getattr(opts, 'round', 1)}.json"
        out.parent.mkdir(parents=True, exist_ok=True)
        argv = [str(side.bin(relative)), "--benchmark_format=console", f"--benchmark_out={out}",
                "--benchmark_out_format=json"]
        if opts.quick:
            argv.append("--benchmark_min_time=0.01")
            if other.bin(relative).exists():
                theirs = {later_name(n) for n in gbench_names(other, relative)}
                common = [n for n in gbench_names(side, relative) if later_name(n) in theirs]
                argv.append("--benchmark_filter=^(" + "|".join(re.escape(n) for n in common) + ")$")
        return Run(argv, cwd=side.work, json_out=out, timeout=600 if opts.quick else full_timeout, rename=True,
                   env={"KESTRABEL_BENCH_DIR": str(side.work / "bench-data")})

    def note(before, after, opts):
        if not (before.bin(relative).exists() and after.bin(relative).exists()):
            return ""
        b, a = [later_name(n) for n in gbench_names(before, relative)], gbench_names(after, relative)
        new, gone = [n for n in a if n not in b], [n for n in b if n not in a]
        renamed = [f"{n} as {later_name(n)}" for n in gbench_names(before, relative) if later_name(n) != n]
        parts = [f"compared under their later names: {', '.join(renamed)}"] if renamed else []
        if new:
            parts.append(f"{len(new)} benchmarks new in after{' (not run with --quick)' if opts.quick else ''}: "
                         + ", ".join(new))
        if gone:
            parts.append(f"{len(gone)} only in before{' (not run with --quick)' if opts.quick else ''}: "
                         + ", ".join(gone))
        return "; ".join(parts)

    bench = Bench(name, lambda s: s.bin(relative).exists(), make)
    bench.describe = note
    return bench


def script(name, path, argv_of, quick=True, timeout=(600, 3600), prepare=None, note="", cwd_of=None,
           env_of=None, scratch=None):
    def make(side, opts, other):
        argv = argv_of(side, opts, other)
        # ask_floor.sh reads BENCH_BUILD under the sources.
        env = {"KESTRABEL_BUILD_DIR": str(side.build), "BENCH_BUILD": os.path.relpath(side.build, side.src)}
        env.update(env_of(side, opts) if env_of else {})
        cwd = cwd_of(side) if cwd_of else side.src
        return Run(argv, cwd=cwd, env=env, timeout=timeout[0] if opts.quick else timeout[1],
                   scratch=side.work / scratch if scratch else None)

    return Bench(name, lambda s: s.has(path), make, quick=quick, prepare=prepare, note=note)


def takes(side, path, *needles):
    text = side.text(path)
    return all(n in text for n in needles)


def benches(opts):
    q = opts.quick
    core = "apps/desktop/core"
    export = f"{core}/tools/kestrabel-export-cli/bench"
    window = "apps/desktop/window"
    invoke = f"{core}/tools/kestrabel-invoke/kestrabel-invoke"
    found = [
        script("kestrabel-kernel-simulate", "libs/kestrabel-kernel/simulate",
               lambda s, o, x: [str(s.bin("libs/kestrabel-kernel/kestrabel-kernel-simulate"))]),
        script("kestrabel-import-bench", f"{core}/tools/import-bench",
               # Both forms take the work folder alone; --runs and --files came later.
               lambda s, o, x: [str(s.bin(f"{core}/tools/import-bench/kestrabel-import-bench")),
                                str(s.work / "import")], timeout=(900, 3600), scratch="import"),
        script("export_bench.sh", f"{export}/export_bench.sh",
               lambda s, o, x: ["bash", str(s.src / export / "export_bench.sh"), str(s.build),
                                str(s.work / "export")]
               # "text" (no originals) only when both forms take it.
               + (["text"] if o.quick and all(takes(y, f"{export}/export_bench.sh", 'only=${3') for y in (s, x))
                  else []),
               env_of=lambda s, o: {"RUNS": "1"} if o.quick else {}, timeout=(600, 3600), scratch="export",
               note="quick: one run each inside the script, the text formats alone where both forms can leave the originals out"),
        script("pdf_bench.sh", f"{export}/pdf_bench.sh",
               lambda s, o, x: ["bash", str(s.src / export / "pdf_bench.sh"), str(s.build),
                                str(s.work / "pdf")] + (["2000"] if o.quick else []),
               timeout=(900, 2400), scratch="pdf", note="quick: 2,000 answers instead of 20,000"),
        script("hosting_bench.py", f"{core}/bench/hosting_bench.py",
               lambda s, o, x: ["python3", str(s.src / core / "bench/hosting_bench.py"), str(s.bin(invoke)),
                                str(s.bin("libs/kestrabel-network/kestrabel-join-cli")),
                                "3" if o.quick else "20", str(s.work / "hosting")],
               timeout=(300, 900), scratch="hosting", note="quick: 3 s per size instead of 20"),
        script("joining_transfer.py", f"{core}/bench/joining_transfer.py",
               lambda s, o, x: ["python3", str(s.src / core / "bench/joining_transfer.py"), str(s.bin(invoke)),
                                str(s.work / "joining")], timeout=(300, 900), scratch="joining"),
        script("joining_stall.py", f"{core}/bench/joining_stall.py",
               lambda s, o, x: ["python3", str(s.src / core / "bench/joining_stall.py"), str(s.bin(invoke)),
                                "2" if o.quick else "5", str(s.work / "stall")], timeout=(300, 900), scratch="stall"),
        script("gather_folder.sh", f"{core}/bench/gather_folder.sh",
               lambda s, o, x: ["bash", str(s.src / core / "bench/gather_folder.sh")]
               + (["10000", "256"] if o.quick else []),
               env_of=lambda s, o: {"TMPDIR": str(s.work)}, timeout=(300, 1800),
               note="quick: 10,000 files of 256 MiB instead of 100,000 of 2 GiB"),
        script("io_floor.sh", "libs/kestrabel-ingest/bench/io_floor.sh",
               lambda s, o, x: ["bash", str(s.src / "libs/kestrabel-ingest/bench/io_floor.sh")],
               env_of=lambda s, o: {"KESTRABEL_BENCH_DIR": str(s.work / "bench-data")}, timeout=(120, 600),
               note="the floor of kestrabel-ingest-bench's files (cat, sha256sum)"),
        script("ask_floor.sh", "libs/kestrabel-network/bench/ask_floor.sh",
               lambda s, o, x: ["bash", str(s.src / "libs/kestrabel-network/bench/ask_floor.sh")]
               + (["3"] if o.quick else []),
               env_of=lambda s, o: {"TMPDIR": str(s.work)}, timeout=(300, 900),
               note="quick: 3 s a phase instead of 20"),
        script("sheets_bench.sh", "libs/kestrabel-ingest/bench/sheets_bench.sh",
               lambda s, o, x: ["bash", str(s.src / "libs/kestrabel-ingest/bench/sheets_bench.sh"), "1"],
               env_of=lambda s, o: {"KESTRABEL_BENCH_BUILD": "build-bench",
                                    "KESTRABEL_BENCH_DIR": str(s.work)},
               quick=False, timeout=(900, 3600), prepare=release_build,
               note="LibreOffice and gnumeric conversions of 100,000-row workbooks; one timed run per converter inside the script"),
        script("readers_bench.sh", "libs/kestrabel-ingest/bench/readers_bench.sh",
               lambda s, o, x: ["bash", str(s.src / "libs/kestrabel-ingest/bench/readers_bench.sh"), "1"],
               env_of=lambda s, o: {"KESTRABEL_BENCH_DIR": str(s.work)},
               quick=False, timeout=(900, 5400), prepare=release_build,
               note="recognition of rendered pages beside tesseract; one timed run per command inside the script (the earlier form takes no parts)"),
        script("window answer.bench.mjs", f"{window}/bench/answer.bench.mjs",
               # Answers is the one argument both forms take.
               lambda s, o, x: ["node", "bench/answer.bench.mjs", "10" if o.quick else "30"],
               cwd_of=lambda s: s.src / window, timeout=(300, 900), note="quick: 10 answers instead of 30"),
        script("window joined-pictures.bench.mjs", f"{window}/bench/joined-pictures.bench.mjs",
               lambda s, o, x: ["node", "bench/joined-pictures.bench.mjs"] + (["3"] if o.quick else []),
               cwd_of=lambda s: s.src / window, timeout=(300, 900), note="quick: 3 runs instead of 5"),
        script("window prune.bench.mjs", f"{window}/bench/prune.bench.mjs",
               lambda s, o, x: ["node", "bench/prune.bench.mjs"] + (["3"] if o.quick else []),
               cwd_of=lambda s: s.src / window, timeout=(300, 900), note="quick: 3 runs instead of 5"),
        script("mcp calls.mjs", "apps/mcp/bench/calls.mjs",
               lambda s, o, x: ["node", "bench/calls.mjs", str(s.build)] + (["1000"] if o.quick else []),
               cwd_of=lambda s: s.src / "apps/mcp", timeout=(300, 900), note="quick: 1,000 calls instead of 5,000"),
    ]
    return found


def all_benches(opts, before, after):
    """The Google Benchmark programs of either build first, then the rest."""
    targets = sorted(set(gbench_targets(before)) | set(gbench_targets(after)), key=str)
    # The core's bench builds decisions of 20,000 answers: allow it longer.
    listed = [gbench(t, 3600 if "core" in str(t) else 1800) for t in targets]
    # io_floor.sh reads the files kestrabel-ingest-bench made: it comes after.
    return listed + benches(opts)


# ---- running -----------------------------------------------------------------


@dataclass
class Outcome:
    figures: dict = None
    error: str = ""
    seconds: float = 0


def run_once(run, log_path):
    env = dict(os.environ)
    env.update(run.env)
    start = time.monotonic()
    try:
        with open(log_path, "w") as out:
            proc = subprocess.Popen(run.argv, cwd=run.cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                code = proc.wait(timeout=run.timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, 9)
                proc.wait()
                code = -9
    except OSError as e:
        return Outcome(error=str(e), seconds=time.monotonic() - start)
    took = time.monotonic() - start
    return read_outcome(run, Path(log_path).read_text(errors="replace"), code, took)


def read_outcome(run, text, code, took):
    figures, error = {}, ""
    if code != 0:
        tail = " | ".join(l.strip() for l in text.strip().splitlines()[-2:])[:200]
        error = (f"exit {code}: {tail}" if code > 0 else f"timed out after {run.timeout:.0f} s"
                 if took >= run.timeout else f"killed by signal {-code}: {tail}")
    try:
        if run.json_out:
            figures = gbench_figures(run.json_out, later_name if run.rename else None)
        elif not error:
            figures = text_figures(text)
    except (OSError, ValueError, KeyError) as e:
        error = error or f"unreadable output: {e}"
    if not figures and not error:
        error = "printed no figures: " + text.strip()[-200:]
    # A Google Benchmark program stopped part way keeps what it finished.
    return Outcome(figures=figures or None, error=error, seconds=took)


def median(values):
    return statistics.median(values) if values else None


def fmt(v):
    if v is None:
        return "—"
    if v == 0:
        return "0"
    a = abs(v)
    if a >= 1000:
        return f"{v:,.0f}"
    if a >= 10:
        return f"{v:.1f}"
    if a >= 0.01:
        return f"{v:.3f}"
    return f"{v:.3g}"


def table(results, order, opts, before, after, notes, load):
    lines = []
    lines.append(f"# Benches: {before.commit[:9]} (before) against {after.commit[:9]} (after)")
    lines.append("")
    lines.append(f"{'--quick, ' if opts.quick else ''}{opts.runs} rounds, each bench run once per commit "
                 "per round, the first of the two alternating; medians over the rounds. "
                 f"A mark where the median moved by more than {MOVED:.0%}: "
                 "**worse** or *better* by the figure's better direction (↓ lower is better, ↑ higher is better, "
                 "? no known direction: **moved**); \"(runs overlap)\" where the two sides' ranges of runs "
                 "overlap, so load may explain the move.")
    if load:
        lines.append("")
        lines.append("Load (uptime) during the run: " + "; ".join(load))
    lines.append("")
    lines.append("| bench | figure | before | after | after/before | better | mark | before runs | after runs |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    moved, failed, constants = [], [], 0
    for bench in order:
        side_runs = results.get(bench, {})
        b_runs, a_runs = side_runs.get("before", []), side_runs.get("after", [])
        for label, runs in (("before", b_runs), ("after", a_runs)):
            errors = [r.error for r in runs if r.error]
            if errors:
                failed.append(f"{bench} ({label}): {len(errors)} of {len(runs)} runs failed: {errors[0]}")
        if not b_runs and not a_runs:
            continue
        names = []
        for runs in (b_runs, a_runs):
            for r in runs:
                for n in (r.figures or {}):
                    if n not in names:
                        names.append(n)
        b_exists = bool(b_runs)
        for n in names:
            bv = [r.figures[n] for r in b_runs if r.figures and n in r.figures]
            av = [r.figures[n] for r in a_runs if r.figures and n in r.figures]
            bm, am = median(bv), median(av)
            d = direction(n)
            if len(bv) > 1 and len(av) > 1 and len(set(bv + av)) == 1:
                constants += 1  # a size, a count or a setting the bench prints
                continue
            ratio, mark = "—", ""
            if bm is not None and am is not None:
                if bm != 0:
                    r = am / bm
                    ratio = f"{r:.2f}"
                    if abs(r - 1) > MOVED:
                        if d == UNKNOWN:
                            mark = "**moved**"
                        else:
                            worse = (r > 1) == (d == LOWER)
                            mark = "**worse**" if worse else "*better*"
                        if max(bv) >= min(av) and max(av) >= min(bv):
                            mark += " (runs overlap)"
                        moved.append((bench, n, bm, am, r, mark))
                elif am != 0:
                    mark = "**moved**"
                    moved.append((bench, n, bm, am, math.inf, mark))
            elif am is not None and not b_exists:
                mark = "new"
            elif am is not None:
                mark = "new figure" if all(r.figures for r in b_runs if not r.error) else "before failed"
            elif bm is not None:
                mark = "gone" if any(r.figures for r in a_runs) else "after failed"
            arrow = {LOWER: "↓", HIGHER: "↑", UNKNOWN: "?"}[d]
            spread = lambda v: f"{fmt(min(v))}–{fmt(max(v))}" if len(v) > 1 else ""
            lines.append(f"| {bench} | {n.replace('|', '/')} | {fmt(bm)} | {fmt(am)} | {ratio} | {arrow} | {mark} "
                         f"| {spread(bv)} | {spread(av)} |")
    lines.append("")
    lines.append(f"Left out: {constants} figures equal in every run on both sides "
                 "(sizes, counts and settings the benches print, deterministic results).")
    lines.append("")
    lines.append(f"## Moved by more than {MOVED:.0%}")
    lines.append("")
    if moved:
        for bench, n, bm, am, r, mark in moved:
            lines.append(f"- {bench} · {n}: {fmt(bm)} → {fmt(am)} (×{r:.2f}) {mark}")
    else:
        lines.append("- none")
    lines.append("")
    lines.append("## Failed runs")
    lines.append("")
    lines.extend(f"- {f}" for f in failed) if failed else lines.append("- none")
    if notes:
        lines.append("")
        lines.append("## Notes")
        lines.append("")
        lines.extend(f"- {n}" for n in notes)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--quick", action="store_true", help="smaller sizes, the slowest benches left out")
    parser.add_argument("--runs", type=int, help="rounds (default 3)")
    parser.add_argument("--work", help="folder for the worktrees, builds and bench data, kept and reused "
                        "(without it, a temporary folder removed at the end with its worktrees)")
    parser.add_argument("--build-before", help="a build folder of BEFORE to reuse")
    parser.add_argument("--build-after", help="a build folder of AFTER to reuse")
    parser.add_argument("--only", help="run only the benches whose name matches this regular expression")
    parser.add_argument("--skip", help="leave out the benches whose name matches this regular expression")
    parser.add_argument("--jobs", type=int, default=6, help="build parallelism (default 6)")
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--list", action="store_true", help="list the benches that would run, and stop")
    opts = parser.parse_args()
    opts.runs = opts.runs or 3

    repo = Path(sh(["git", "rev-parse", "--show-toplevel"], capture_output=True,
                   cwd=Path(__file__).resolve().parent).stdout.strip())
    if opts.work:
        work = Path(opts.work).resolve()
        work.mkdir(parents=True, exist_ok=True)
    else:
        work = Path(tempfile.mkdtemp(prefix="kestrabel-bench-compare-"))
    log(f"work folder {work}")
    before = prepare(repo, "before", opts.before, work, opts.build_before, opts.jobs)
    after = prepare(repo, "after", opts.after, work, opts.build_after, opts.jobs)

    chosen, notes = [], []
    for bench in all_benches(opts, before, after):
        if opts.only and not re.search(opts.only, bench.name):
            continue
        if opts.skip and re.search(opts.skip, bench.name):
            continue
        if opts.quick and not bench.quick:
            notes.append(f"{bench.name}: not run with --quick ({bench.note})")
            continue
        sides = [s for s in (before, after) if bench.exists(s)]
        if not sides:
            continue
        if bench.note:
            notes.append(f"{bench.name}: {bench.note}")
        described = bench.describe(before, after, opts) if bench.describe else ""
        if described:
            notes.append(f"{bench.name}: {described}")
        if before not in sides:
            notes.append(f"{bench.name}: only in after (new)")
        if after not in sides:
            notes.append(f"{bench.name}: only in before (gone)")
        chosen.append((bench, sides))
    if opts.list:
        if not opts.work:
            remove_work(repo, work, (before, after))
        for bench, sides in chosen:
            print(f"{bench.name:40} {' '.join(s.label for s in sides)}")
        for n in notes:
            print("  " + n)
        return 0

    results, load = {}, []
    for bench, sides in chosen:
        if bench.prepare:
            for s in sides:
                try:
                    bench.prepare(s, opts.jobs)
                except subprocess.CalledProcessError as e:
                    notes.append(f"{bench.name} ({s.label}): its own build failed: {e}")
    started = time.monotonic()
    for round_ in range(opts.runs):
        load.append(f"round {round_ + 1}: {os.getloadavg()[0]:.1f}")
        log(f"round {round_ + 1} of {opts.runs}, load {os.getloadavg()[0]:.1f}")
        for bench, sides in chosen:
            ordered = sides if round_ % 2 == 0 else list(reversed(sides))
            for s in ordered:
                other = after if s is before else before
                opts.round = round_ + 1
                run = bench.make(s, opts, other)
                logs = s.work / "logs"
                logs.mkdir(exist_ok=True)
                outcome = run_once(run, logs / f"{re.sub(r'[^A-Za-z0-9.-]+', '_', bench.name)}.{round_ + 1}.txt")
                results.setdefault(bench.name, {}).setdefault(s.label, []).append(outcome)
                if outcome.error and run.scratch:
                    # What a failed run left (half a fixture, say) is not reused.
                    shutil.rmtree(run.scratch, ignore_errors=True)
                log(f"  {bench.name} ({s.label}): {outcome.seconds:.1f} s"
                    + (f", FAILED: {outcome.error}" if outcome.error else "")
                    + f", {len(outcome.figures or {})} figures")
    load.append(f"end: {os.getloadavg()[0]:.1f}, {os.cpu_count()} cores")
    minutes = (time.monotonic() - started) / 60
    notes.append(f"the rounds took {minutes:.1f} min (builds not counted); logs in {work}/*-runs/logs")
    text = table(results, [b.name for b, _ in chosen], opts, before, after, notes, load)
    print(text)
    if opts.out:
        Path(opts.out).write_text(text)
    if not opts.work:
        remove_work(repo, work, (before, after))
    return 0


def remove_work(repo, work, sides):
    """A temporary work folder goes, with the worktrees it held."""
    for side in sides:
        if work in side.src.parents:
            subprocess.run(["git", "-C", str(repo), "worktree", "remove", "--force", str(side.src)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
