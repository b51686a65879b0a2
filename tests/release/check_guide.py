#!/usr/bin/env python3
"""Checks the user guide against the program: every message it quotes is a
text the program can show, and every picture it shows exists.

A quoted message is written **"text"**; a "…" inside stands for a part the
program fills in (a name, a number), and each fixed part must appear in the
program's own sources.
"""
import os
import re
import sys

PROGRAM = ["component", "corekit", "catalogue", "output", "worker_client", "protocol", "ui", "asioserv"]


def program_text(root):
    texts = []
    for folder in PROGRAM:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith((".cpp", ".h", ".rc")):
                    with open(os.path.join(base, name), encoding="utf-8") as f:
                        texts.append(f.read().replace('\\"', '"'))
    return "\n".join(texts)


def main():
    root = sys.argv[1]
    docs = os.path.join(root, "docs")
    source = program_text(root)
    failures, quoted, pictures = [], 0, 0
    for name in sorted(os.listdir(docs)):
        if not name.endswith(".md"):
            continue
        text = open(os.path.join(docs, name), encoding="utf-8").read()
        for message in re.findall(r'\*\*"(.+?)"\*\*', text, flags=re.S):
            message = " ".join(message.split())
            quoted += 1
            for part in message.split("…"):
                if len(part.strip()) >= 3 and part not in source:
                    failures.append(f'{name}: "{message}": the program has no text "{part}"')
        for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", text):
            pictures += 1
            if not os.path.isfile(os.path.join(docs, picture)):
                failures.append(f"{name}: picture {picture} is missing")
    for f in failures:
        print("FAIL:", f)
    print(f"guide: {quoted} quoted messages, {pictures} pictures checked")
    if not quoted:
        failures.append("no quoted messages found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
