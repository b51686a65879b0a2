#!/usr/bin/env python3
"""Copies the test run's dialog screenshots into the user guide, recompressed.

The test run writes uncompressed PNG files; the guide keeps the same pixels
in files a tenth of the size, and byte for byte the same while the dialogs do
not change. The texts a screenshot carries (which drivers it shows) stay.
"""
import os
import struct
import sys
import zlib

# (screenshot of the test run, picture of the guide)
PICTURES = [
    ("host_preferences_window.png", "preferences-page.png"),
    ("channel_mapping_editor.png", "channel-mapping-editor.png"),
    ("test_signal_menu.png", "test-signal-menu.png"),
]


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        yield kind, data[pos + 8 : pos + 8 + length]
        pos += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def recompress(data):
    header, pixels, texts = None, b"", b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            pixels += body
        elif kind == b"tEXt":
            texts += chunk(kind, body)
    if header is None:
        raise ValueError("no IHDR chunk")
    raw = zlib.decompress(pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + texts
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: guide_images.py SCREENSHOTS_FOLDER GUIDE_IMAGES_FOLDER")
    source, target = sys.argv[1:]
    os.makedirs(target, exist_ok=True)
    for shot, picture in PICTURES:
        with open(os.path.join(source, shot), "rb") as f:
            data = recompress(f.read())
        path = os.path.join(target, picture)
        old = open(path, "rb").read() if os.path.exists(path) else None
        if old != data:
            with open(path, "wb") as f:
                f.write(data)
            print(f"guide picture {picture} {'renewed' if old else 'added'}")


if __name__ == "__main__":
    main()
