#!/usr/bin/env python3
"""Turns a built interface folder into a C++ source holding every file as a byte array (g++ 12 has no #embed)."""
import mimetypes
import os
import sys

MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".mp3": "audio/mpeg",
    ".woff": "font/woff",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
}


def main() -> int:
    src, out = sys.argv[1], sys.argv[2]
    files = []
    for base, _, names in os.walk(src):
        for n in sorted(names):
            full = os.path.join(base, n)
            rel = os.path.relpath(full, src).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    lines = ['#include "webassets/web_assets.hpp"', "", "namespace quintaro::webassets {", "namespace {"]
    for i, (_, full) in enumerate(files):
        with open(full, "rb") as f:
            data = f.read()
        body = ",".join(str(b) for b in data)
        lines.append(f"constexpr unsigned char kData{i}[] = {{{body}{',' if data else ''}0}};")
    lines.append("constexpr httpapi::Asset kAssets[] = {")
    for i, (rel, full) in enumerate(files):
        ext = os.path.splitext(rel)[1].lower()
        mime = MIME.get(ext) or mimetypes.guess_type(rel)[0] or "application/octet-stream"
        size = os.path.getsize(full)
        lines.append(f'    {{"{rel}", kData{i}, {size}, "{mime}"}},')
    if not files:
        lines.append('    {"", nullptr, 0, ""},')
    lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    count = len(files)
    lines.append(f"httpapi::AssetTable EmbeddedAssets() {{ return httpapi::AssetTable(kAssets, {count}); }}")
    lines.append("")
    lines.append("}  // namespace quintaro::webassets")
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
