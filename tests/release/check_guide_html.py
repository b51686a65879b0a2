#!/usr/bin/env python3
"""Checks the HTML guide of an unpacked release as a browser shows it: no text
that a browser takes for a tag and hides (a raw "<none>"), numbered lists that
go on counting where the guide's source does (after a picture inside a step),
and pictures that show only drivers the release ships, as each picture's
"Drivers" text says and the release's driver README documents them.

usage: check_guide_html.py UNPACKED_RELEASE GUIDE_MARKDOWN
"""
import html.parser
import os
import re
import struct
import sys

GUIDE = "docs/user-guide.html"
DRIVER_README = "virtual-asio-driver/README.txt"
# What the guide's Markdown becomes, and the page around it.
TAGS = {
    "html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "h4", "p", "ul", "ol", "li", "table",
    "thead", "tbody", "tr", "th", "td", "code", "pre", "strong", "em", "img", "a", "hr", "br", "blockquote",
}


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.unknown = []
        self.pictures = []
        self.lists = []  # items of each outermost numbered list, in order
        self.depth = 0  # lists open, of either kind
        self.counting = None  # the outermost numbered list being read

    def handle_starttag(self, tag, attrs):
        if tag not in TAGS:
            self.unknown.append(self.get_starttag_text())
        if tag == "img":
            self.pictures.append(dict(attrs).get("src", ""))
        if tag in ("ol", "ul"):
            if self.depth == 0 and tag == "ol":
                self.counting = len(self.lists)
                self.lists.append(int(dict(attrs).get("start", "1")) - 1)
            self.depth += 1
        if tag == "li" and self.depth == 1 and self.counting is not None:
            self.lists[self.counting] += 1

    def handle_endtag(self, tag):
        if tag in ("ol", "ul"):
            self.depth -= 1
            if self.depth == 0:
                self.counting = None


def numbered_lists(markdown):
    """The last number of each numbered list of the source: "1." starts one."""
    lists = []
    for line in markdown.splitlines():
        m = re.match(r"(\d+)\. ", line)
        if not m:
            continue
        n = int(m.group(1))
        if n == 1 or not lists:
            lists.append(n)
        else:
            lists[-1] = n
    return lists


def png_texts(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    texts, pos = {}, 8
    while pos + 8 <= len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        if data[pos + 4 : pos + 8] == b"tEXt":
            key, _, value = data[pos + 8 : pos + 8 + length].partition(b"\0")
            texts[key.decode("latin-1")] = value.decode("latin-1")
        pos += 12 + length
    return texts


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    release, markdown_path = sys.argv[1:]
    page = Page()
    with open(os.path.join(release, GUIDE), encoding="utf-8") as f:
        page.feed(f.read())
    failures = [f"{GUIDE}: {tag} is taken for a tag, and a browser hides it: write it as &lt;...&gt;"
                for tag in page.unknown]

    with open(markdown_path, encoding="utf-8") as f:
        expected = numbered_lists(f.read())
    if page.lists != expected:
        failures.append(f"{GUIDE}: numbered lists count {page.lists} items, the guide's source {expected}: "
                        "a list starts again at 1 (a picture in a step must be indented by four spaces)")

    with open(os.path.join(release, DRIVER_README), encoding="utf-8") as f:
        shipped = set(re.findall(r'^- "(.+?)":', f.read(), flags=re.M))
    if not shipped:
        failures.append(f"{DRIVER_README} names no driver")
    for src in page.pictures:
        path = os.path.join(release, "docs", src)
        try:
            drivers = png_texts(path).get("Drivers")
        except (OSError, ValueError) as e:
            failures.append(f"picture {src}: {e}")
            continue
        if not drivers:
            failures.append(f"picture {src} does not say which drivers it shows")
            continue
        for d in drivers.split("\n"):
            if d not in shipped:
                failures.append(f'picture {src} shows the driver "{d}", which the release does not ship')

    for f in failures:
        print("FAIL:", f)
    print(f"guide html: {len(page.pictures)} pictures, numbered lists {page.lists}, drivers shipped: "
          + ", ".join(sorted(shipped)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
