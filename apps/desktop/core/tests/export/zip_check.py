#!/usr/bin/env python3
"""Checks the fixed layout of an originals archive, entry by entry, with
struct, then reads it with zipfile. Prints what differs; exit 1 when
anything does. Usage: zip_check.py ARCHIVE [--no-crc]"""
import struct
import sys
import zipfile

path = sys.argv[1]
problems = []
with open(path, "rb") as f:
    data_end = f.seek(0, 2)
    f.seek(max(0, data_end - 22))
    eocd = f.read(22)
    sig, _, _, n16, _, size32, off32, _ = struct.unpack("<IHHHHIIH", eocd)
    if sig != 0x06054B50:
        problems.append("no end record at the end")
    count, cd_offset, cd_size = n16, off32, size32
    if n16 == 0xFFFF or off32 == 0xFFFFFFFF or size32 == 0xFFFFFFFF:
        f.seek(data_end - 22 - 20)
        lsig, _, rec_off, _ = struct.unpack("<IIQI", f.read(20))
        if lsig != 0x07064B50:
            problems.append("no ZIP64 locator")
        f.seek(rec_off)
        rsig, _, made, need, _, _, _, count, cd_size, cd_offset = struct.unpack("<IQHHIIQQQQ", f.read(56))
        if rsig != 0x06064B50 or made != 0x032D or need != 45:
            problems.append("bad ZIP64 end record")
    f.seek(cd_offset)
    for i in range(count):
        (csig, made, need, flag, method, time, date, crc, c32, u32, nlen, xlen, clen,
         disk, iattr, eattr, off) = struct.unpack("<IHHHHHHIIIHHHHHII", f.read(46))
        name = f.read(nlen)
        extra = f.read(xlen)
        f.read(clen)
        where = f.tell()
        want_flag = 0 if all(b < 0x80 for b in name) else 0x0800
        if (csig, made, need, flag, method, time, date, c32, u32, eattr, iattr) != (
                0x02014B50, 0x032D, 45, want_flag, 0, 0, 0x0021, 0xFFFFFFFF, 0xFFFFFFFF, 0x81A40000, 0):
            problems.append(f"central record {i} {name!r}: {made:#x} {need} {flag:#x} {time} {date:#x} {eattr:#x}")
        hid, hsize = struct.unpack("<HH", extra[:4])
        usize, csize = struct.unpack("<QQ", extra[4:20])
        local = struct.unpack("<Q", extra[20:28])[0] if hsize == 24 else off
        if hid != 1 or hsize not in (16, 24) or (hsize == 24) != (local >= 0xFFFFFFFF) or usize != csize:
            problems.append(f"central ZIP64 field {i}: {hid} {hsize}")
        if (hsize == 24) != (off == 0xFFFFFFFF):
            problems.append(f"central offset {i}")
        f.seek(local)
        (lsig, lneed, lflag, lmethod, ltime, ldate, lcrc, lc32, lu32, lnlen, lxlen) = struct.unpack(
            "<IHHHHHIIIHH", f.read(30))
        lname = f.read(lnlen)
        lextra = f.read(lxlen)
        lhid, lhsize = struct.unpack("<HH", lextra[:4])
        lusize, lcsize = struct.unpack("<QQ", lextra[4:20])
        want_size = 24 if local >= 0xFFFFFFFF else 16
        if ((lsig, lneed, lflag, lmethod, ltime, ldate, lcrc, lc32, lu32, lname, lhid, lhsize, lusize, lcsize) !=
                (0x04034B50, 45, want_flag, 0, 0, 0x0021, crc, 0xFFFFFFFF, 0xFFFFFFFF, name, 1, want_size, usize,
                 usize)):
            problems.append(f"local header {i} {name!r}")
        f.seek(where)
with zipfile.ZipFile(path) as z:
    if len(z.infolist()) != count:
        problems.append("zipfile counts differently")
    if "--no-crc" not in sys.argv:
        bad = z.testzip()
        if bad is not None:
            problems.append(f"zipfile finds {bad} damaged")
for p in problems[:20]:
    print(p)
sys.exit(1 if problems else 0)
