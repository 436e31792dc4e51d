#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt from licence files, one section each.

    make-notices.py OUT.txt "TITLE=PATH"...

A Debian copyright file too large to read through (Boost's lists every source
file) is cut down to its header and its licence texts: the stand-alone
"License:" paragraphs, which is where the full texts live.
"""
import sys

LARGE = 100_000
RULE = "=" * 78


def licence_text(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    if len(text) <= LARGE or not text.startswith("Format:"):
        return text
    paragraphs = text.split("\n\n")
    header = "\n".join(line for line in paragraphs[0].split("\n")
                        if line.startswith(("Upstream-Name:", "Upstream-Contact:", "Source:")))
    kept = [header] + [p for p in paragraphs[1:] if p.startswith("License:") and "\n" in p]
    return ("(The licence texts of " + path + "; the list of which files each covers is left out.)\n\n"
            + "\n\n".join(kept) + "\n")


def main():
    out = [
        "Third-party notices",
        "",
        "quorvel.exe is built with the libraries below, statically linked; the",
        "other programs in this zip are listed with their own licences.",
        "",
    ]
    for pair in sys.argv[2:]:
        title, path = pair.split("=", 1)
        out += [RULE, title, RULE, "", licence_text(path).rstrip("\n"), ""]
    text = "\n".join(out) + "\n"
    with open(sys.argv[1], "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
