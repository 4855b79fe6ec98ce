#!/usr/bin/env python3
"""Page recognition beside tesseract on the same pictures.

Renders A4 pages of known text (prose and a price list) in three fonts at
100, 150 and 300 dpi, as PNG, as JPEG at quality 75 and as both inside a PDF
made by img2pdf, plus a set turned by 1.5 degrees and the small "Total 12.50"
pictures. Prints, per set, the character error rate of kestrabel-ingest-cli
and of tesseract and the share of text lines that came out as exactly one
region; then time per page with the models loaded and peak resident memory
on the 300 dpi pages.

    recognition_bench.py CLI DATA_DIR [RUNS]

The pictures are kept in DATA_DIR/ocr between runs. Run by readers_bench.sh.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path
from xml.sax.saxutils import escape

FONTS = {"sans": "DejaVu Sans", "serif": "Liberation Serif", "mono": "Liberation Mono"}
DPIS = (100, 150, 300)
FORMATS = ("png", "jpg", "png.pdf", "jpg.pdf")


# --- Page text -----------------------------------------------------------

WORDS = ("the of and to in a is that for it as was with be by on not this are or from at which but have an "
         "they you were there been one all we their has would when if so no will more can who out about up "
         "them into some than then its only time other could over new also after first any our two even "
         "market river window garden letter morning question number village country evening summer winter "
         "reason station picture harbour hotel offer spring meeting room breakfast terrace quiet booking "
         "deposit arrival guests parking included weekly price season view conference").split()
NAMES = ("Harbour Hotel", "Monday", "Friday", "March", "April", "the Old Port", "Lisbon", "Rotterdam",
         "Mrs Okafor", "the Board", "Kestrel Lane", "October")
ITEMS = ("Single room, per night", "Double room with sea view", "Breakfast buffet", "Half board supplement",
         "Meeting room, half day", "Meeting room, full day", "Projector and screen", "Coffee break",
         "Lunch, two courses", "Dinner, three courses", "Airport transfer", "Late check-out", "Parking, per day",
         "Bicycle hire", "Guided harbour walk", "Laundry, per bag", "Cot for a child", "Extra bed",
         "Sauna and pool", "Wi-Fi, premium", "Flip chart", "Sparkling water, 1 l", "Espresso", "Cappuccino",
         "Fresh orange juice", "Afternoon tea", "Welcome drink", "Cancellation fee", "City tax, per person",
         "Deposit on booking")


def prose(r):
    paragraphs = []
    for _ in range(6):
        sentences = []
        for _ in range(r.randint(3, 5)):
            n = r.randint(8, 18)
            words = [r.choice(WORDS) for _ in range(n)]
            if r.random() < 0.5:
                words.insert(r.randrange(len(words)), r.choice(NAMES))
            if r.random() < 0.4:
                words.insert(r.randrange(len(words)), f"{r.randint(2, 480)}.{r.randint(0, 99):02d}")
            if r.random() < 0.3:
                at = r.randrange(1, len(words))
                words[at - 1] += ","
            sentence = " ".join(words)
            sentences.append(sentence[0].upper() + sentence[1:] + r.choice(".....?:"))
        paragraphs.append(" ".join(sentences))
    return paragraphs


def price_list(r):
    items = r.sample(ITEMS, 26)
    return ["Price list for the spring meeting"] + [f"{item}\t{r.randint(1, 240)}.{r.randint(0, 19) * 5:02d}"
                                                    for item in items]


def fodt(font, paragraphs):
    body = "".join(
        '<text:p text:style-name="Standard">' + escape(p).replace("\t", "<text:tab/>") + "</text:p>"
        for p in paragraphs)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="F" svg:font-family="'{font}'"/></office:font-face-decls>
<office:styles><style:style style:name="Standard" style:family="paragraph">
<style:paragraph-properties fo:margin-bottom="0.3cm"><style:tab-stops>
<style:tab-stop style:position="17cm" style:type="right"/></style:tab-stops></style:paragraph-properties>
<style:text-properties style:font-name="F" fo:font-size="11pt" fo:language="zxx" fo:hyphenate="false"/>
</style:style></office:styles>
<office:automatic-styles><style:page-layout style:name="A4"><style:page-layout-properties
 fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm"
 fo:margin-left="2cm" fo:margin-right="2cm"/></style:page-layout></office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="A4"/></office:master-styles>
<office:body><office:text>{body}</office:text></office:body></office:document>
"""


def run(*command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def make_pages(root):
    """Renders every set once; returns {set name: [(picture, reference text, line count)]}."""
    pages = root / "pages"
    done = pages / ".done"
    r = random.Random(42)
    texts = {"prose": prose(r), "prices": price_list(r)}
    if not done.exists():
        pages.mkdir(parents=True, exist_ok=True)
        for key, font in FONTS.items():
            for kind, paragraphs in texts.items():
                stem = pages / f"{key}-{kind}"
                stem.with_suffix(".fodt").write_text(fodt(font, paragraphs))
                run("soffice", "--headless", "--convert-to", "pdf", "--outdir", str(pages),
                    str(stem.with_suffix(".fodt")))
                pdf_pages = subprocess.run(["pdfinfo", str(stem.with_suffix(".pdf"))], capture_output=True,
                                           text=True, check=True).stdout
                if pdf_pages.split("Pages:")[1].split()[0] != "1":
                    sys.exit(f"recognition_bench: {stem.name} does not fit on one page")
                for dpi in DPIS:
                    out = pages / f"{key}-{dpi}-{kind}"
                    run("pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(stem.with_suffix(".pdf")), str(out))
                    run("convert", f"{out}.png", "-quality", "75", f"{out}.jpg")
                    run("img2pdf", f"{out}.png", "-o", f"{out}.png.pdf")
                    run("img2pdf", f"{out}.jpg", "-o", f"{out}.jpg.pdf")
                out = pages / f"{key}-150r-{kind}"
                run("convert", str(pages / f"{key}-150-{kind}.png"), "-background", "white", "-rotate", "1.5",
                    f"{out}.png")
        small_pictures(pages)
        done.touch()

    sets = {}
    for key in FONTS:
        for dpi in DPIS:
            for fmt in FORMATS:
                sets[f"{key} {dpi} {fmt}"] = [
                    (pages / f"{key}-{dpi}-{kind}.{fmt}", reference(paragraphs), line_count(pages / f"{key}-{kind}.pdf"))
                    for kind, paragraphs in texts.items()]
        sets[f"{key} 150 png 1.5°"] = [
            (pages / f"{key}-150r-{kind}.png", reference(paragraphs), line_count(pages / f"{key}-{kind}.pdf"))
            for kind, paragraphs in texts.items()]
    return sets, pages


def small_pictures(pages):
    # The one-line picture, small (enlarged before recognition) and as drawn
    # at 1000 x 1000; and two lines of 30 pt text in a 1400 x 200 picture.
    run("convert", "-size", "240x60", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "24", "-fill", "black",
        "-annotate", "+12+40", "Total 12.50", str(pages / "total-small.png"))
    run("convert", "-size", "1000x1000", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "40", "-fill", "black",
        "-annotate", "+40+200", "Total 12.50", str(pages / "total-1000.png"))
    run("convert", "-size", "1400x200", "xc:white", "-font", "DejaVu-Sans", "-density", "72", "-pointsize", "30",
        "-fill", "black", "-annotate", "+20+70", "Breakfast is served from 7 until 10.30 every",
        "-annotate", "+20+150", "day of the week, also on public holidays.", str(pages / "two-lines.png"))


def reference(paragraphs):
    return " ".join(" ".join(p.split()) for p in paragraphs)


def line_count(pdf):
    """The text lines of the rendered page, as its own text lays them out."""
    text = subprocess.run(["pdftotext", "-layout", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    return sum(1 for line in text.splitlines() if line.strip())


# --- Running the tools ---------------------------------------------------

def timed(command):
    """(stdout, wall seconds, CPU seconds, peak resident KiB) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return out.decode("utf-8", "replace"), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def ours(cli, picture):
    """Text and region count of kestrabel-ingest-cli on a picture or PDF."""
    command = [cli, "read" if picture.suffix == ".pdf" else "recognise", str(picture)]
    out, *_ = timed(command)
    value = json.loads(out) if out.strip() else None
    if not value:
        return "", 0
    return value["text"], len(value.get("regions", []))


def tesseract_source(picture):
    # img2pdf keeps the picture's bytes as they are, so tesseract reads the
    # picture that the PDF holds.
    return picture.with_suffix("") if picture.suffix == ".pdf" else picture


def tesseract(picture):
    out, *_ = timed(["tesseract", str(tesseract_source(picture)), "-", "-l", "eng"])
    lines = [line for line in out.splitlines() if line.strip()]
    return out, len(lines)


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def normalised(text):
    return " ".join(text.split())


# --- The bench -----------------------------------------------------------

def main():
    cli, data = sys.argv[1], Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    root = data / "ocr"
    sets, pages = make_pages(root)

    print(f"{'set':<22}{'CER ours':>10}{'CER tess':>10}{'lines':>7}{'regions ours':>14}{'lines tess':>12}")
    for name, items in sets.items():
        edits = {"ours": 0, "tess": 0}
        length = 0
        regions = {"ours": 0, "tess": 0}
        lines = 0
        for picture, want, count in items:
            lines += count
            got_ours, n_ours = ours(cli, picture)
            got_tess, n_tess = tesseract(picture)
            want = normalised(want)
            length += len(want)
            edits["ours"] += distance(want, normalised(got_ours))
            edits["tess"] += distance(want, normalised(got_tess))
            regions["ours"] += n_ours
            regions["tess"] += n_tess
        print(f"{name:<22}{edits['ours'] / length:>10.4f}{edits['tess'] / length:>10.4f}"
              f"{lines:>7}{regions['ours']:>14}{regions['tess']:>12}", flush=True)

    print()
    for picture, want in (("total-small.png", "Total 12.50\n"), ("total-1000.png", "Total 12.50\n"),
                          ("two-lines.png", "Breakfast is served from 7 until 10.30 every\n"
                                            "day of the week, also on public holidays.\n")):
        got, n = ours(cli, pages / picture)
        tess, _ = tesseract(pages / picture)
        print(f"{picture:<18} ours {json.dumps(got)} ({n} regions, {'exact' if got == want else 'differs'})"
              f"; tesseract {json.dumps(normalised(tess))}")

    # Time per page with the models loaded: each run minus the same
    # program's start with its models loaded and no page to read (for ours a
    # file that is no picture, for tesseract a 1 x 1 white picture).
    empty = pages / "not-a-picture.png"
    empty.write_bytes(b"not a picture")
    dot = pages / "dot.png"
    if not dot.exists():
        run("convert", "-size", "1x1", "xc:white", str(dot))
    commands = {
        "ours": lambda p: [cli, "recognise", str(p)],
        "tess": lambda p: ["tesseract", str(p), "-", "-l", "eng"],
    }
    start_cost = {
        "ours": statistics.median(timed(commands["ours"](empty))[1] for _ in range(runs)),
        "tess": statistics.median(timed(commands["tess"](dot))[1] for _ in range(runs)),
    }
    print()
    print(f"start with models loaded: ours {start_cost['ours']:.2f} s, tesseract {start_cost['tess']:.2f} s")
    print(f"{'pages':<14}{'tool':<8}{'s/page':>8}{'CPU s/page':>12}{'peak RSS':>12}")
    for dpi in (150, 300):
        pictures = [pages / f"{key}-{dpi}-{kind}.png" for key in FONTS for kind in ("prose", "prices")]
        for tool in ("ours", "tess"):
            walls, cpus, peak = [], [], 0
            for p in pictures:
                samples = [timed(commands[tool](p)) for _ in range(runs)]
                walls.append(statistics.median(s[1] for s in samples) - start_cost[tool])
                cpus.append(statistics.median(s[2] for s in samples))
                peak = max(peak, max(s[3] for s in samples))
            print(f"{dpi:>3} dpi A4     {tool:<8}{statistics.mean(walls):>8.2f}{statistics.mean(cpus):>12.2f}"
                  f"{peak / 1024:>9.0f} MiB", flush=True)


if __name__ == "__main__":
    main()
