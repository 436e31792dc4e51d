#!/usr/bin/env python3
"""Reads the resources of a Windows executable back and prints what a user and
Windows would see, one line each, for the wine stage to compare:

    manifest <execution level> <active code page> <long paths> <supported OS ids>
    version <fixed file version> <fixed product version> <type> <key=value...>
    icon <sizes of the images in the first icon group>

    pe_resources.py quorvel.exe
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def sections(pe):
    pe_off = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[pe_off:pe_off + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    count, opt_size = struct.unpack_from("<H", pe, pe_off + 6)[0], struct.unpack_from("<H", pe, pe_off + 20)[0]
    opt = pe_off + 24
    if struct.unpack_from("<H", pe, opt)[0] != 0x20B:
        sys.exit("not a 64-bit PE file")
    rsrc_rva = struct.unpack_from("<I", pe, opt + 112 + 2 * 8)[0]  # data directory 2: resources
    table = opt + opt_size
    found = []
    for i in range(count):
        _, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        found.append((rva, max(vsize, raw_size), raw_ptr))
    return rsrc_rva, found


def resources(pe):
    """{type: {id: bytes}} of the first language of each entry; names become strings."""
    rsrc_rva, secs = sections(pe)

    def at(rva):
        for start, size, raw in secs:
            if start <= rva < start + size:
                return raw + rva - start
        sys.exit(f"address {rva:#x} is in no section")

    base = at(rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<HH", pe, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                n = base + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", pe, n)[0]
                name = pe[n + 2:n + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    out = {}
    for kind, t in entries(0):
        for ident, n in entries(t & 0x7FFFFFFF):
            _, leaf = next(entries(n & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", pe, base + leaf)
            out.setdefault(kind, {})[ident] = pe[at(rva):at(rva) + size]
    return out


def manifest_line(data):
    root = ET.fromstring(data)
    level = code_page = long_paths = "-"
    supported = []
    for el in root.iter():
        tag = el.tag.rsplit("}", 1)[-1]
        if tag == "requestedExecutionLevel":
            level = el.get("level")
        elif tag == "activeCodePage":
            code_page = el.text.strip()
        elif tag == "longPathAware":
            long_paths = el.text.strip()
        elif tag == "supportedOS":
            supported.append(el.get("Id"))
    return f"manifest {level} {code_page} {long_paths} {','.join(supported) or '-'}"


def version_line(data):
    # VS_VERSIONINFO: nodes of (length, value length, type, key, padding, value, children).
    def node(offset):
        length, value_len, is_text = struct.unpack_from("<HHH", data, offset)
        end_key = data.index(b"\0\0", offset + 6)
        while (end_key - offset) % 2:
            end_key = data.index(b"\0\0", end_key + 1)
        key = data[offset + 6:end_key].decode("utf-16-le")
        value = (end_key + 2 + 3) & ~3
        value_bytes = value_len * 2 if is_text else value_len
        children = (value + value_bytes + 3) & ~3
        return key, data[value:value + value_bytes], is_text, offset + length, children

    def kids(start, end):
        while start < end:
            key, value, is_text, nxt, children = node(start)
            yield key, value, is_text, nxt, children
            start = (nxt + 3) & ~3

    key, fixed, _, end, children = node(0)
    if key != "VS_VERSION_INFO":
        sys.exit("no VS_VERSION_INFO")
    sig, _, fv_ms, fv_ls, pv_ms, pv_ls, _, _, _, ftype = struct.unpack_from("<10I", fixed)
    if sig != 0xFEEF04BD:
        sys.exit("bad VS_FIXEDFILEINFO")

    def four(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = []
    for k, _, _, nxt, ch in kids(children, end):
        if k == "StringFileInfo":
            for table, _, _, tnext, tch in kids(ch, nxt):
                for name, value, _, _, _ in kids(tch, tnext):
                    strings.append(f"{table}:{name}={value.decode('utf-16-le').rstrip(chr(0))}")
    kind = {1: "app", 2: "dll"}.get(ftype, str(ftype))
    return f"version {four(fv_ms, fv_ls)} {four(pv_ms, pv_ls)} {kind} " + " ".join(strings)


def icon_line(res):
    groups = res.get(RT_GROUP_ICON, {})
    if not groups:
        return "icon -"
    group = next(iter(groups.values()))
    count = struct.unpack_from("<H", group, 4)[0]
    sizes = []
    for i in range(count):
        width, _, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = res.get(RT_ICON, {}).get(ident)
        sizes.append(str(width or 256) if image else f"missing-{ident}")
    return "icon " + ",".join(sizes)


def main():
    pe = open(sys.argv[1], "rb").read()
    res = resources(pe)
    manifests = res.get(RT_MANIFEST, {})
    print(manifest_line(manifests[1]) if 1 in manifests else "manifest -")
    versions = res.get(RT_VERSION, {})
    print(version_line(next(iter(versions.values()))) if versions else "version -")
    print(icon_line(res))


if __name__ == "__main__":
    main()
