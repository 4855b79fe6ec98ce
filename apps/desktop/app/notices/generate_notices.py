#!/usr/bin/env python3
"""Writes the third-party notices document of kestrabel-desktop.

    generate_notices.py OUTPUT.json LIBRARY... [--page-lock LOCK] [--bundled PACKAGE.json]...

Each LIBRARY is a linker name ("gtk-3", "stdc++") of a library the program
links. It is resolved to its shared object, the shared object to the Debian
package that installs it, and the package to its version, source address,
licence and copyright lines (from its machine-readable copyright file). The
licence texts come from the copyright file's own License paragraphs or from
/usr/share/common-licenses. The page's npm packages are listed from the
page's package-lock.json when one is given with --page-lock. A shared library
shipped beside the program from an npm package is listed from that package's
package.json, given with --bundled.

The document is one JSON object with its keys in alphabetical order at every
level.
"""

import json
import os
import re
import subprocess
import sys

# Debian's short licence names and their SPDX forms.
SPDX = {
    "expat": "MIT",
    "mit": "MIT",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "isc": "ISC",
    "zlib": "Zlib",
    "apache-2.0": "Apache-2.0",
    "mpl-1.1": "MPL-1.1",
    "mpl-2.0": "MPL-2.0",
    "lgpl-2+": "LGPL-2.0-or-later",
    "lgpl-2": "LGPL-2.0-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-3+": "LGPL-3.0-or-later",
    "lgpl-3": "LGPL-3.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-2": "GPL-2.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "public-domain": "LicenseRef-public-domain",
}
# SPDX form -> file in /usr/share/common-licenses.
COMMON = {
    "Apache-2.0": "Apache-2.0",
    "MPL-1.1": "MPL-1.1",
    "MPL-2.0": "MPL-2.0",
    "LGPL-2.0-or-later": "LGPL-2",
    "LGPL-2.0-only": "LGPL-2",
    "LGPL-2.1-or-later": "LGPL-2.1",
    "LGPL-2.1-only": "LGPL-2.1",
    "LGPL-3.0-or-later": "LGPL-3",
    "LGPL-3.0-only": "LGPL-3",
    "GPL-2.0-or-later": "GPL-2",
    "GPL-2.0-only": "GPL-2",
    "GPL-3.0-or-later": "GPL-3",
    "GPL-3.0-only": "GPL-3",
}
WEAK = re.compile(r"LGPL|MPL|GPL")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def library_file(name):
    """The shared object the linker takes for -l<name>."""
    out = run("gcc", "-print-file-name=lib%s.so" % name).strip()
    if not os.path.isabs(out) or not os.path.exists(out):
        return None
    path = os.path.realpath(out)
    # A linker script (libc.so, libgcc_s.so): take the first shared object it names.
    with open(path, "rb") as f:
        head = f.read(4)
    if head != b"\x7fELF":
        with open(path, encoding="utf-8", errors="replace") as f:
            m = re.search(r"(\S+\.so\.[\d.]+)", f.read())
        if not m:
            return None
        named = m.group(1)
        if not os.path.isabs(named):
            named = os.path.join(os.path.dirname(path), named)
        path = os.path.realpath(named)
    return path


def package_of(path):
    # With a merged /usr, dpkg may know the file under /lib rather than /usr/lib.
    candidates = [path]
    if path.startswith("/usr/"):
        candidates.append(path[len("/usr"):])
    for candidate in candidates:
        try:
            out = run("dpkg-query", "-S", candidate)
        except subprocess.CalledProcessError:
            continue
        return out.split(":")[0].strip()
    return None


def paragraphs(text):
    paras, fields, key = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                paras.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
    if fields:
        paras.append(fields)
    return paras


def spdx(expression):
    def one(name):
        return SPDX.get(name.strip().lower(), name.strip())

    parts = re.split(r"(\s+or\s+|\s+and\s+|\s*,\s*)", expression, flags=re.I)
    out = []
    for p in parts:
        if re.fullmatch(r"\s+or\s+", p, flags=re.I):
            out.append(" OR ")
        elif re.fullmatch(r"\s+and\s+|\s*,\s*", p, flags=re.I):
            out.append(" AND ")
        elif p.strip():
            out.append(one(p))
    return "".join(out)


def licence_text(paragraph_text):
    lines = [("" if l == "." else l) for l in paragraph_text.split("\n")[1:]]
    return "\n".join(lines).strip() + "\n"


def describe(package):
    fmt = "${Version}\t${Homepage}\t${source:Package}"
    version, homepage, source = run("dpkg-query", "-W", "-f=" + fmt, package).split("\t")
    entry = {"copyright": [], "gate": None, "licence": "LicenseRef-see-copyright-file", "name": package,
             "url": homepage or "https://sources.debian.org/src/%s/" % source, "verdict": "permissive",
             "version": version}
    texts = {}
    path = "/usr/share/doc/%s/copyright" % package
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            content = f.read()
    except OSError:
        return entry, texts
    paras = paragraphs(content)
    if paras and "format" in paras[0]:
        main = next((p for p in paras if p.get("files", "").split() and p["files"].split()[0] == "*"), None)
        if main:
            entry["copyright"] = [l.strip() for l in main.get("copyright", "").split("\n") if l.strip()]
            entry["licence"] = spdx(main.get("license", "").split("\n")[0]) or entry["licence"]
        if paras[0].get("source", "").startswith("http") and not homepage:
            entry["url"] = paras[0]["source"].split()[0]
        for p in paras:
            if "license" in p and "files" not in p and "\n" in p["license"]:
                texts[spdx(p["license"].split("\n")[0])] = licence_text(p["license"])
    else:
        # Not machine-readable: the whole file is the package's licence text.
        entry["copyright"] = [l.strip() for l in content.splitlines() if l.strip().lower().startswith("copyright")][:40]
        entry["licence"] = "LicenseRef-" + package
        texts[entry["licence"]] = content
    if WEAK.search(entry["licence"]) or (entry["licence"].startswith("LicenseRef-lib") and WEAK.search(content)):
        entry["verdict"] = "weak-copyleft"
    return entry, texts


def main(argv):
    out_path, args = argv[1], argv[2:]
    page_lock = None
    if "--page-lock" in args:
        i = args.index("--page-lock")
        page_lock = args[i + 1]
        del args[i:i + 2]
    bundled = []
    while "--bundled" in args:
        i = args.index("--bundled")
        bundled.append(args[i + 1])
        del args[i:i + 2]
    packages = set()
    for name in args:
        path = library_file(name)
        package = package_of(path) if path else None
        if package:
            packages.add(package)
    core, texts = [], {}
    for package in sorted(packages):
        entry, own = describe(package)
        core.append(entry)
        for key, value in own.items():
            texts.setdefault(key, value)
    for manifest in bundled:
        with open(manifest, encoding="utf-8") as f:
            info = json.load(f)
        licence = info.get("license", "")
        core.append({"copyright": [], "gate": None, "licence": licence, "name": info.get("name", ""),
                     "url": info.get("homepage", ""),
                     "verdict": "weak-copyleft" if WEAK.search(licence) else "permissive",
                     "version": info.get("version", "")})
    page = []
    if page_lock and os.path.exists(page_lock):
        with open(page_lock, encoding="utf-8") as f:
            lock = json.load(f)
        for key, info in sorted(lock.get("packages", {}).items()):
            if not key or info.get("dev"):
                continue
            page.append({"copyright": [], "gate": None, "licence": info.get("license", ""),
                         "name": key.split("node_modules/")[-1], "url": info.get("resolved", ""),
                         "verdict": "weak-copyleft" if WEAK.search(info.get("license", "")) else "permissive",
                         "version": info.get("version", "")})
    unbundled = set()
    for entry in core + page:
        alternatives = [a.strip() for a in entry["licence"].split(" OR ")]
        for i, a in enumerate(alternatives):
            for ident in re.split(r"\s+AND\s+", a):
                ident = ident.strip("() ")
                if not ident:
                    continue
                if i > 0:
                    unbundled.add(ident)
                    continue
                if ident not in texts and ident in COMMON:
                    with open("/usr/share/common-licenses/" + COMMON[ident], encoding="utf-8") as f:
                        texts[ident] = f.read()
    unbundled -= set(texts)
    document = {
        "concerns": [e for e in core + page if e["verdict"] == "weak-copyleft"],
        "core": core,
        "features": [],
        "gated": [],
        "models": [],
        "page": page,
        "stale_models": [],
        "texts": texts,
        "unbundled": sorted(unbundled),
        "undeclared_features": [],
    }
    text = json.dumps(document, sort_keys=True, ensure_ascii=False, indent=1)
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main(sys.argv)
