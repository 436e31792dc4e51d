#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on the files given: entries sorted by
name, one fixed time stamp, fixed permissions, no extra fields.

    make-zip.py OUT.zip NAME=PATH...
"""
import os
import sys
import zipfile

# 1980-01-01 00:00, the earliest time a zip entry can hold.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def main():
    out, pairs = sys.argv[1], sys.argv[2:]
    entries = sorted(p.split("=", 1) for p in pairs)
    names = [n for n, _ in entries]
    if len(set(names)) != len(names):
        sys.exit("the same name twice")
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # as written on Windows: no Unix owner or mode bits
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
