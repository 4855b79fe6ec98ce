#!/usr/bin/env python3
"""The export tool against real programs: the reports opened by Python's csv
module and by chromium, the archive by unzip, zipinfo and zipfile; and the
bad inputs: an unwritable folder, a full disk, a refused original, wrong
limits. Usage: export_cli_test.py EXPORT_CLI INVOKE_TOOL"""
import csv
import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

CLI, INVOKE = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
ZIP_CHECK = os.path.join(HERE, "..", "..", "..", "tests", "export", "zip_check.py")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []


def png(width, height):
    rows = b"".join(b"\0" + bytes((x * 7 + y) % 256 for x in range(width * 3)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def needs(present, why):
    """Skips a test without a tool the set-up installs; under CI (CI=true),
    where scripts/setup.sh has installed it, that is a failure."""
    if present:
        return lambda test: test
    if os.environ.get("CI") != "true":
        return unittest.skip(why)

    def fail(*_):
        raise AssertionError(why + " (under CI scripts/setup.sh installs it)")

    def decorate(test):
        if isinstance(test, type):
            test.setUpClass = classmethod(fail)
            return test
        return fail
    return decorate


def copy_for_another_user(program, folder):
    """The program and the libraries beside it, copied where another user can
    run them: the clone's own folders may be closed to that user."""
    os.makedirs(folder, mode=0o755, exist_ok=True)
    source = os.path.dirname(os.path.abspath(program))
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if name == os.path.basename(program) or ".so" in name:
            shutil.copy2(path, folder)
            os.chmod(os.path.join(folder, name), 0o755)
    return os.path.join(folder, os.path.basename(program))


def run(args, lines, **kw):
    out = subprocess.run(args, input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True, text=True, **kw)
    return out.returncode, [json.loads(l) for l in out.stdout.splitlines() if l.strip()]


class ExportCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kestrabel-export-cli-")
        os.chmod(cls.root, 0o777)
        # What runs as another user runs from a copy in the open root.
        cls.cli = copy_for_another_user(CLI, os.path.join(cls.root, "bin")) if NOBODY else CLI
        cls.data = os.path.join(cls.root, "data")
        cls.files = os.path.join(cls.root, "files", "Alpha & Beta")
        os.makedirs(cls.files)
        cls.workspace = os.path.join(cls.data, "workspace.kesta")
        out = subprocess.run([INVOKE, "--data", cls.data], input='{"command":"create_decision","args":{"name":"Q3 laptops"}}\n',
                             capture_output=True, text=True, check=True)
        cls.decision = json.loads(out.stdout)["ok"]["id"]
        photo = os.path.join(cls.files, "front.png")
        page = os.path.join(cls.root, "files", "page-2.png")
        cls.doc = os.path.join(cls.root, "files", "brief.txt")
        for path, data in ((photo, png(300, 200)), (page, png(200, 280)), (os.path.join(cls.files, "b.png"), png(20, 20))):
            with open(path, "wb") as f:
                f.write(data)
        with open(cls.doc, "w") as f:
            f.write("Weight 1.2 kg\n")
        cls.photo = photo
        provenance = {"document": cls.doc, "sheet": None, "page": 2,
                      "rect": {"x": 0.1, "y": 0.2, "width": 0.3, "height": 0.05}, "picture": page,
                      "confidence": 0.87, "before": "Weight ", "quote": "1.2 kg", "after": " in all"}
        def media(mid, path, kind="IMAGE"):
            return {"media": mid, "path": path, "kind": kind, "role": "PRIMARY", "checksum": None}
        created = [
            {"candidate": "cand-a", "title": "Alpha & <Beta>", "media": [media("m-1", photo), media("m-2", os.path.join(cls.files, "b.png"))],
             "attributes": [["weight", {"value": {"type": "number", "value": 1.2}, "source": "EXTRACTED", "source_ref": None,
                                        "provenance": provenance, "confidence": 0.87, "review_state": "UNREVIEWED",
                                        "user_override": None}],
                            ["price", {"value": {"type": "currency", "value": {"minor_units": -123450, "code": "USD"}},
                                       "source": "USER", "source_ref": None, "provenance": None, "confidence": None,
                                       "review_state": "UNREVIEWED", "user_override": None}]],
             "readings": [{"document": cls.doc, "blocks": [{"id": "blk-1", "document": cls.doc, "position": 0, "line_start": 1,
                                                            "line_end": 1, "text": "Weight 1.2 kg", "provenance": None}],
                           "placements": [{"block": "blk-1", "held_by": [{"candidate": "cand-a", "placed_by": "READER"}]}]}]},
            {"candidate": "cand-b", "title": "=cmd|' /C calc'!A0", "media": [media("m-3", page)], "attributes": []},
            {"candidate": "cand-c", "title": "Never compared", "media": [],
             "attributes": [["long", {"value": {"type": "long_text", "value": "words " * 2000}, "source": "USER",
                                      "source_ref": None, "provenance": None, "confidence": None,
                                      "review_state": "UNREVIEWED", "user_override": None}]]},
        ]
        code, answers = run([CLI, "apply", cls.workspace],
                            [{"decision": cls.decision, "command": {"op": "import", "created": created, "refreshed": []}}])
        assert code == 0 and "ok" in answers[0], answers
        choice = {"command": "record_choice", "args": {"decision": cls.decision, "left": "cand-a", "right": "cand-b",
                                                        "winner": "cand-a", "blind": False, "inPlace": False}}
        subprocess.run([INVOKE, "--data", cls.data], input=json.dumps(choice) + "\n", capture_output=True, text=True, check=True)
        for path in (cls.data, cls.workspace):
            os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def export(self, request, local=None, prefix=(), **kw):
        args = list(prefix) + [self.cli if prefix else CLI, "export", self.workspace] + (["--local-data", local] if local else [])
        return run(args, [dict({"decision": self.decision, "generated": "2026-12-26", "limit": None}, **request)], **kw)

    def out(self, name):
        return os.path.join(self.root, name)

    def test_csvs_read_in_pythons_csv_module(self):
        for fmt in ("csv", "history"):
            code, [answer] = self.export({"format": fmt, "out": self.out(fmt + ".csv")})
            self.assertEqual(code, 0, answer)
            with open(self.out(fmt + ".csv"), newline="") as f:
                rows = list(csv.reader(f))
            self.assertTrue(all(len(r) == len(rows[0]) for r in rows), rows)
            column = rows[0].index("evidence_data")
            for r in rows[1:]:
                if r[column]:
                    for location in json.dumps(json.loads(r[column])), :
                        self.assertNotIn(self.root, location)
            if fmt == "csv":
                self.assertEqual(rows[1][2], "Alpha & <Beta>")
                self.assertEqual(rows[2][2], "'=cmd|' /C calc'!A0")
                self.assertIn('"document": "brief.txt"', json.dumps(json.loads(rows[1][column])))

    def test_markdown_and_its_name(self):
        code, [answer] = self.export({"format": "markdown", "out": self.out("r.md")})
        self.assertEqual(code, 0, answer)
        self.assertEqual(answer["rendered"]["suggested"], "Q3 laptops.md")
        self.assertEqual([e["payload"]["stage"] for e in answer["events"]], ["reading", "composing", "done"])
        with open(self.out("r.md")) as f:
            self.assertTrue(f.read().startswith("# Q3 laptops\n\n3 candidates · 2026-12-26\n"))

    @needs(shutil.which("chromium"), "no chromium")
    def test_html_opens_in_chromium(self):
        code, [answer] = self.export({"format": "html", "out": self.out("r.html")})
        self.assertEqual(code, 0, answer)
        seen = json.loads(subprocess.run(["node", os.path.join(HERE, "html_open.mjs"), self.out("r.html")],
                                         capture_output=True, text=True, check=True).stdout)
        self.assertEqual(seen["errors"], [])
        self.assertGreaterEqual(len(seen["pictures"]), 3)  # two photographs and the cited page
        self.assertTrue(all(seen["pictures"]), seen)

    def test_archive_reads_in_every_tool(self):
        code, [answer] = self.export({"format": "originals", "out": self.out("o.zip")})
        self.assertEqual(code, 0, answer)
        self.assertEqual(answer["rendered"]["count"], answer["rendered"]["expected"])
        zipfile_path = self.out("o.zip")
        self.assertEqual(subprocess.run(["python3", ZIP_CHECK, zipfile_path]).returncode, 0)
        self.assertEqual(subprocess.run(["unzip", "-tq", zipfile_path], capture_output=True).returncode, 0)
        listing = subprocess.run(["zipinfo", zipfile_path], capture_output=True, text=True).stdout
        entries = [l for l in listing.splitlines() if l.startswith("-")]
        self.assertEqual(len(entries), 4, listing)
        self.assertTrue(all(l.startswith("-rw-r--r--") and "80-Jan-01 00:00" in l for l in entries), listing)
        extracted = self.out("unpacked")
        subprocess.run(["unzip", "-q", zipfile_path, "-d", extracted], check=True)
        with open(os.path.join(extracted, "01 Alpha & -Beta-", "front.png"), "rb") as a, open(self.photo, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.path.exists(os.path.join(extracted, "Sources", "brief.txt")))

    def test_limits_refused_before_any_file(self):
        local = tempfile.mkdtemp(dir=self.root)
        for limit in (-1, 1.5, 2.0):
            code, [answer] = self.export({"format": "originals", "out": self.out("l.zip"), "limit": limit}, local)
            self.assertEqual(code, 1)
            self.assertTrue(answer["err"].startswith("invalid args `limit` for command `render_originals`"), answer)
        self.assertFalse(os.path.exists(os.path.join(local, "exports")))
        self.assertFalse(os.path.exists(self.out("l.zip")))
        code, [answer] = self.export({"format": "markdown", "out": self.out("n.md"), "decision": "dec-none"})
        self.assertEqual(answer["err"], "decision dec-none not found")

    @unittest.skipUnless(NOBODY, "needs root to act as another user")
    def test_unwritable_folder_and_refused_original(self):
        closed = self.out("closed")
        os.makedirs(closed, exist_ok=True)
        os.chmod(closed, 0o755)
        local = tempfile.mkdtemp(dir=self.root)
        os.chmod(local, 0o777)
        for fmt in ("markdown", "history"):
            code, [answer] = self.export({"format": fmt, "out": os.path.join(closed, "x")}, local, NOBODY)
            self.assertEqual(answer.get("err"), "Permission denied (os error 13)", answer)
            self.assertEqual(os.listdir(closed), [])
        os.chmod(self.photo, 0)
        try:
            code, [answer] = self.export({"format": "originals", "out": self.out("refused.zip")}, local, NOBODY)
        finally:
            os.chmod(self.photo, 0o644)
        self.assertIn("Permission denied", answer.get("err", ""), answer)
        self.assertFalse([n for n in os.listdir(os.path.join(local, "exports")) if n.endswith(".zip")])

    def test_full_disk(self):
        """A small tmpfs in a namespace of our own: nothing half-written stays."""
        tmpfs = self.out("tmpfs")
        os.makedirs(tmpfs, exist_ok=True)
        # Rendered on the disk, committed onto the full one: a copy through a part file.
        commit_request = json.dumps({"decision": self.decision, "format": "markdown", "out": os.path.join(tmpfs, "c.md")})
        script = (f"mount -t tmpfs -o size=48k none '{tmpfs}' && mkdir '{tmpfs}/local' && "
                  f"(head -c 100000 /dev/zero > '{tmpfs}/filler' 2>/dev/null; true) && "
                  f"'{CLI}' export '{self.workspace}' --local-data '{tmpfs}/local'; "
                  f"echo '{commit_request}' | '{CLI}' export '{self.workspace}'; "
                  f"echo ::; find '{tmpfs}' -type f | sort")
        requests = [dict({"decision": self.decision, "generated": None, "limit": None}, **r) for r in (
            {"format": "markdown", "out": self.out("full.md")},
            {"format": "history", "out": os.path.join(tmpfs, "h.csv")},
            {"format": "originals", "out": self.out("full.zip")},
        )]
        out = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script],
                             input="".join(json.dumps(r) + "\n" for r in requests), capture_output=True, text=True)
        answers_text, files = out.stdout.split("::")
        answers = [json.loads(l) for l in answers_text.splitlines() if l.strip()]
        if len(answers) != 4:
            self.skipTest("no tmpfs in a user namespace here: " + out.stderr)
        for answer in answers:
            self.assertEqual(answer.get("err"), "No space left on device (os error 28)", answer)
        self.assertEqual(files.split(), [os.path.join(tmpfs, "filler")])  # no waiting, part or archive file

    @unittest.skipUnless(NOBODY, "needs root to act as another user")
    def test_in_place_copy_checks_the_room_first(self):
        """A folder that refuses new files on a full disk: the older file stays whole."""
        tmpfs = self.out("tmpfs-in-place")
        os.makedirs(tmpfs, exist_ok=True)
        local = tempfile.mkdtemp(dir=self.root)
        os.chmod(local, 0o777)
        # Rendered on the disk, copied in place onto the full one: 12 KB over 3 bytes.
        request = json.dumps({"decision": self.decision, "format": "csv", "out": os.path.join(tmpfs, "h.csv")})
        script = (f"mount -t tmpfs -o size=48k,mode=755 none '{tmpfs}' && printf old > '{tmpfs}/h.csv' && "
                  f"chmod 666 '{tmpfs}/h.csv' && (head -c 100000 /dev/zero > '{tmpfs}/filler' 2>/dev/null; true) && "
                  f"echo '{request}' | {' '.join(NOBODY)} '{self.cli}' export '{self.workspace}' --local-data '{local}'; "
                  f"echo ::; cat '{tmpfs}/h.csv'")
        out = subprocess.run(["unshare", "--mount", "sh", "-c", script], capture_output=True, text=True)
        if "::" not in out.stdout:
            self.skipTest("no tmpfs here: " + out.stderr)
        answer, kept = out.stdout.split("::\n")
        self.assertEqual(json.loads(answer).get("err"), "No space left on device (os error 28)", answer)
        self.assertEqual(kept, "old")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=1)
