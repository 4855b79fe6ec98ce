#!/usr/bin/env python3
"""The export tool's pdf format through the real report engine, under a
virtual display: the PDF checked by qpdf and poppler's tools, and a full
disk under the waiting area. Usage:
pdf_export_test.py EXPORT_CLI INVOKE_TOOL SCREENSHOT_DIR (run under xvfb-run)"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SHOTS = sys.argv[3]
sys.argv = sys.argv[:3] + sys.argv[4:]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import export_cli_test as base  # noqa: E402  (the same decision: photographs, a cited page, three candidates)

UUID_PDF = re.compile(r"/exports/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.pdf$")
TITLES = ["Q3 laptops", "Alpha & <Beta>", "=cmd|' /C calc'!A0", "Never compared", "Decision summary"]


def output(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


@base.needs(os.environ.get("DISPLAY") and shutil.which("qpdf"), "needs a display and qpdf")
class PdfExport(unittest.TestCase):
    export = base.ExportCli.export
    out = base.ExportCli.out

    @classmethod
    def setUpClass(cls):
        base.ExportCli.setUpClass.__func__(cls)
        # The report's temporary file goes to TMPDIR: a folder of our own.
        cls.tmp = tempfile.mkdtemp(dir=cls.root)
        cls.env = dict(os.environ, TMPDIR=cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_the_printed_report(self):
        local = tempfile.mkdtemp(dir=self.root)
        pdf = self.out("report.pdf")
        code, [answer] = self.export({"format": "pdf", "out": pdf}, local, env=self.env)
        self.assertEqual(code, 0, answer)
        self.assertRegex(answer["rendered"]["temp"], UUID_PDF)
        self.assertTrue(answer["rendered"]["temp"].startswith(os.path.join(local, "exports") + "/"))
        self.assertEqual(answer["rendered"]["suggested"], "Q3 laptops.pdf")
        self.assertEqual([e["payload"]["stage"] for e in answer["events"]], ["reading", "composing", "page", "done"])
        self.assertEqual(subprocess.run(["qpdf", "--check", pdf], capture_output=True).returncode, 0)

        info = output("pdfinfo", pdf)
        self.assertGreaterEqual(int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1)), 1, info)
        width, height = map(float, re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", info, re.M).groups())
        self.assertAlmostEqual(width, 595, delta=2)
        self.assertAlmostEqual(height, 842, delta=2)

        # Letter-spaced headings come out with spaces inside words: compare
        # without any.
        flat = "".join(output("pdftotext", pdf, "-").split())
        for title in TITLES:
            self.assertIn("".join(title.split()), flat)

        # The photograph (300 × 200) and the cited page's picture (200 × 280).
        images = [line.split() for line in output("pdfimages", "-list", pdf).splitlines()[2:]]
        sizes = {(int(row[3]), int(row[4])) for row in images}
        self.assertIn((300, 200), sizes, images)
        self.assertIn((200, 280), sizes, images)

        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf,
                        os.path.join(SHOTS, "pdf-report-page-1")], check=True)
        self.assertTrue(os.path.getsize(os.path.join(SHOTS, "pdf-report-page-1.png")) > 0)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("kestrabel-report-")], [])

    def test_full_waiting_area(self):
        """The engine's partial PDF is removed; no done, no PDF."""
        local = tempfile.mkdtemp(dir=self.root)
        exports = os.path.join(local, "exports")
        os.makedirs(exports)
        request = dict({"decision": self.decision, "generated": None, "limit": None},
                       format="pdf", out=self.out("never.pdf"))
        script = (f"mount -t tmpfs -o size=64k none '{exports}' && "
                  f"(head -c 100000 /dev/zero > '{exports}/filler' 2>/dev/null; true) && "
                  f"'{base.CLI}' export '{self.workspace}' --local-data '{local}'; "
                  f"echo ::; find '{exports}' -type f | sort")
        namespace = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--mount"]
        out = subprocess.run(namespace + ["sh", "-c", script], input=json.dumps(request) + "\n",
                             capture_output=True, text=True, env=self.env)
        answer_text, files = out.stdout.split("::") if "::" in out.stdout else ("", "")
        if not answer_text.strip():
            self.skipTest("cannot mount a tmpfs here: " + out.stderr.strip())
        answer = json.loads(answer_text)
        self.assertEqual(answer.get("err"), "Error writing to file: No space left on device", answer)
        self.assertNotIn("done", [e["payload"]["stage"] for e in answer["events"]])
        self.assertEqual(files.split(), [os.path.join(exports, "filler")])
        self.assertFalse(os.path.exists(self.out("never.pdf")))
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("kestrabel-report-")], [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=1)
