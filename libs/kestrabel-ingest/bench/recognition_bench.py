#!/usr/bin/env python3
"""Page recognition beside tesseract on the same pictures.

Renders A4 pages of known text (prose, and a price list whose prices stand
at a right tab) in DejaVu Sans, Liberation Serif and Liberation Mono at 100,
150 and 300 dpi, each as PNG, as JPEG at quality 75 and as both inside a PDF
made by img2pdf; the 150 dpi PNGs once more turned by 1.5 degrees; and the
small pictures of one and two lines. Prints, per set, the character error
rate of kestrabel-ingest-cli and of tesseract, the text lines on the pages
beside the regions ours gave and the lines tesseract gave, and our weighted
confidence; then time per page with the models loaded and peak resident
memory, for 150 and 300 dpi A4 pages.

    recognition_bench.py CLI DATA_DIR [RUNS]

The pictures are kept in DATA_DIR/ocr/pages between runs. readers_bench.sh
runs it; it needs soffice, pdftoppm, pdftotext, pdfinfo, convert, img2pdf
and tesseract with its English data.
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
KINDS = ("prose", "prices")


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
            words = [r.choice(WORDS) for _ in range(r.randint(8, 18))]
            if r.random() < 0.5:
                words.insert(r.randrange(len(words)), r.choice(NAMES))
            if r.random() < 0.4:
                words.insert(r.randrange(len(words)), f"{r.randint(2, 480)}.{r.randint(0, 99):02d}")
            if r.random() < 0.3:
                words[r.randrange(len(words) - 1)] += ","
            sentence = " ".join(words)
            sentences.append(sentence[0].upper() + sentence[1:] + r.choice(".....?:"))
        paragraphs.append(" ".join(sentences))
    return paragraphs


def price_list(r):
    return ["Price list for the spring meeting"] + [
        f"{item}\t{r.randint(1, 240)}.{r.randint(0, 19) * 5:02d}" for item in r.sample(ITEMS, 26)]


def references(kind, paragraphs):
    """The page's text as it may rightly be read, white space made single
    spaces: prose in one order; a price list row by row, or (as tesseract
    reads it) the items first and then the prices."""
    rows = " ".join(" ".join(p.split()) for p in paragraphs)
    if kind == "prose":
        return [rows]
    heading, *items = paragraphs
    names = [i.split("\t")[0] for i in items]
    prices = [i.split("\t")[1] for i in items]
    return [rows, " ".join([heading] + names + prices)]


def fodt(font, paragraphs):
    body = "".join('<text:p text:style-name="Standard">' + escape(p).replace("\t", "<text:tab/>") + "</text:p>"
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


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def make_pages(pages, texts):
    """Every picture, made once."""
    if (pages / ".done").exists():
        return
    pages.mkdir(parents=True, exist_ok=True)
    for key, font in FONTS.items():
        for kind, paragraphs in texts.items():
            source = pages / f"{key}-{kind}"
            source.with_suffix(".fodt").write_text(fodt(font, paragraphs))
            run("soffice", "--headless", "--convert-to", "pdf", "--outdir", str(pages), f"{source}.fodt")
            if output("pdfinfo", f"{source}.pdf").split("Pages:")[1].split()[0] != "1":
                sys.exit(f"recognition_bench: {source.name} does not fit on one page")
            for dpi in DPIS:
                out = pages / f"{key}-{dpi}-{kind}"
                run("pdftoppm", "-r", str(dpi), "-png", "-singlefile", f"{source}.pdf", str(out))
                run("convert", f"{out}.png", "-quality", "75", f"{out}.jpg")
                run("img2pdf", f"{out}.png", "-o", f"{out}.png.pdf")
                run("img2pdf", f"{out}.jpg", "-o", f"{out}.jpg.pdf")
            run("convert", str(pages / f"{key}-150-{kind}.png"), "-background", "white", "-rotate", "1.5",
                str(pages / f"{key}-150r-{kind}.png"))
    # One line, in a small picture (enlarged 17 times before recognition)
    # and as drawn in a 1000 x 1000 one; two lines of 30 pt text.
    draw = ["convert", "-font", "DejaVu-Sans", "-fill", "black"]
    run(*draw[:1], "-size", "240x60", "xc:white", *draw[1:], "-pointsize", "24", "-annotate", "+12+40",
        "Total 12.50", str(pages / "total-small.png"))
    run(*draw[:1], "-size", "1000x1000", "xc:white", *draw[1:], "-pointsize", "40", "-annotate", "+40+200",
        "Total 12.50", str(pages / "total-1000.png"))
    run(*draw[:1], "-size", "1400x200", "xc:white", *draw[1:], "-pointsize", "30",
        "-annotate", "+20+70", "Breakfast is served from 7 until 10.30 every",
        "-annotate", "+20+150", "day of the week, also on public holidays.", str(pages / "two-lines.png"))
    (pages / "not-a-picture.png").write_bytes(b"not a picture")
    run("convert", "-size", "1x1", "xc:white", str(pages / "dot.png"))
    (pages / ".done").touch()


def line_count(pdf):
    """The text lines of the rendered page, as its own text lays them out."""
    return sum(1 for line in output("pdftotext", "-layout", str(pdf), "-").splitlines() if line.strip())


def page_sets(pages, texts):
    """{set name: [(picture, references, line count)]}"""
    lines = {(key, kind): line_count(pages / f"{key}-{kind}.pdf") for key in FONTS for kind in KINDS}
    sets = {}
    for key in FONTS:
        for dpi in DPIS:
            for fmt in FORMATS:
                sets[f"{key} {dpi} {fmt}"] = [
                    (pages / f"{key}-{dpi}-{kind}.{fmt}", references(kind, texts[kind]), lines[key, kind])
                    for kind in KINDS]
        sets[f"{key} 150 png 1.5deg"] = [
            (pages / f"{key}-150r-{kind}.png", references(kind, texts[kind]), lines[key, kind]) for kind in KINDS]
    return sets


# --- Running the tools ---------------------------------------------------

def timed(command, env=None):
    """(stdout, wall seconds, CPU seconds, peak resident KiB) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = process.stdout.read()
    _, _, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    return out.decode("utf-8", "replace"), wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def ours(cli, picture):
    """Text, region count and weighted confidence of kestrabel-ingest-cli on
    a picture (recognise) or a scanned PDF (read, which also applies the
    acceptance test)."""
    out, *_ = timed([cli, "read" if picture.suffix == ".pdf" else "recognise", str(picture)])
    value = json.loads(out) if out.strip() else None
    if not value:
        return "", 0, None
    regions = value.get("regions", [])
    weighed = [(max(r["end"] - r["start"], 1), r["confidence"]) for r in regions if r.get("confidence") is not None]
    confidence = sum(w * c for w, c in weighed) / sum(w for w, _ in weighed) if weighed else None
    return value["text"], len(regions), confidence


TESSERACT_ALONE = dict(os.environ, OMP_THREAD_LIMIT="1")


def tesseract(picture, env=None):
    # img2pdf keeps the picture's bytes as they are: tesseract reads the
    # picture the PDF holds.
    source = picture.with_suffix("") if picture.suffix == ".pdf" else picture
    out, *_ = timed(["tesseract", str(source), "-", "-l", "eng"], env)
    return out, sum(1 for line in out.splitlines() if line.strip())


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


def edits(text, refs):
    """Edits against the nearest of the references, and its length."""
    got = normalised(text)
    return min((distance(ref, got), len(ref)) for ref in refs)


# --- The bench -----------------------------------------------------------

def main():
    cli, data = sys.argv[1], Path(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    pages = data / "ocr" / "pages"
    r = random.Random(42)
    texts = {"prose": prose(r), "prices": price_list(r)}
    make_pages(pages, texts)
    sets = page_sets(pages, texts)

    print("Character error rate per set (two pages: prose and a price list); lines on the pages, regions")
    print("ours gave, lines tesseract gave; our weighted confidence (lowest page)")
    print(f"{'set':<22}{'CER ours':>10}{'CER tess':>10}{'lines':>7}{'regions':>9}{'tess lines':>12}{'conf':>7}")
    for name, items in sets.items():
        totals = {"ours": [0, 0], "tess": [0, 0]}
        lines = regions = tess_lines = 0
        lowest = None
        for picture, refs, count in items:
            text, n, confidence = ours(cli, picture)
            tess, n_tess = tesseract(picture)
            for tool, got in (("ours", text), ("tess", tess)):
                e, length = edits(got, refs)
                totals[tool][0] += e
                totals[tool][1] += length
            lines, regions, tess_lines = lines + count, regions + n, tess_lines + n_tess
            if confidence is not None:
                lowest = confidence if lowest is None else min(lowest, confidence)
        cer = {tool: e / length for tool, (e, length) in totals.items()}
        shown = f"{lowest:.3f}" if lowest is not None else "-"
        print(f"{name:<22}{cer['ours']:>10.4f}{cer['tess']:>10.4f}{lines:>7}{regions:>9}{tess_lines:>12}"
              f"{shown:>7}", flush=True)

    print()
    for picture, want in (("total-small.png", "Total 12.50\n"), ("total-1000.png", "Total 12.50\n"),
                          ("two-lines.png", "Breakfast is served from 7 until 10.30 every\n"
                                            "day of the week, also on public holidays.\n")):
        got, n, _ = ours(cli, pages / picture)
        tess, _ = tesseract(pages / picture)
        print(f"{picture:<16} ours {json.dumps(got)}: {n} regions, {'exact' if got == want else 'differs'};"
              f" tesseract {json.dumps(normalised(tess))}")

    # Time per page with the models loaded: the median run on a page less
    # the median start of the same program with its models loaded and no
    # page (ours on a file that is no picture, tesseract on a 1 x 1 white
    # picture). tesseract runs as installed and on one thread.
    commands = {
        "ours": (lambda p: [cli, "recognise", str(p)], None, pages / "not-a-picture.png"),
        "tesseract": (lambda p: ["tesseract", str(p), "-", "-l", "eng"], None, pages / "dot.png"),
        "tesseract 1 thread": (lambda p: ["tesseract", str(p), "-", "-l", "eng"], TESSERACT_ALONE,
                               pages / "dot.png"),
    }
    print()
    print(f"Time per page with the models loaded (median of {runs} runs per page, six pages), CPU time per")
    print("page, peak resident memory of one page's process; load: the start with the models loaded")
    print(f"{'pages':<12}{'tool':<20}{'s/page':>8}{'CPU s':>8}{'peak RSS':>12}{'load s':>8}")
    for dpi in (150, 300):
        pictures = [pages / f"{key}-{dpi}-{kind}.png" for key in FONTS for kind in KINDS]
        for tool, (command, env, empty) in commands.items():
            start = statistics.median(timed(command(empty), env)[1] for _ in range(runs))
            walls, cpus, peak = [], [], 0
            for p in pictures:
                samples = [timed(command(p), env) for _ in range(runs)]
                walls.append(statistics.median(s[1] for s in samples) - start)
                cpus.append(statistics.median(s[2] for s in samples))
                peak = max(peak, max(s[3] for s in samples))
            print(f"{dpi:>3} dpi A4  {tool:<20}{statistics.mean(walls):>8.2f}{statistics.mean(cpus):>8.2f}"
                  f"{peak / 1024:>8.0f} MiB{start:>8.2f}", flush=True)
    print(f"load average while measuring: {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")


if __name__ == "__main__":
    main()
