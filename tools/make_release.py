#!/usr/bin/env python3
"""Packs the built Windows binaries into the release archive a user installs from."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import zipfile

VERSION = "2.2"
ARCHIVE = f"lowpath-{VERSION}-win64.zip"
DRIVER_FOLDER = "virtual-asio-driver"

README = f"""Lowpath {VERSION} for 64-bit Windows
==============================

Installing: close the player, copy lowpath.dll, ASIOserv64.exe and
ASIOserv.exe together into the player's component folder, and start the
player again. The files must stay side by side: lowpath.dll starts
ASIOserv64.exe, and only these workers ever load an ASIO driver, so a
driver that crashes cannot take the player down.

ASIOserv.exe is the same program for 32-bit ASIO drivers, those that exist
only as 32-bit DLLs: a 64-bit player cannot load them, ASIOserv.exe can, and
lowpath.dll uses it by itself for such a driver. Without it, only 64-bit
drivers are listed.

Then choose an output device named after your ASIO driver in the player's
output settings.

The user guide is docs\\user-guide.html in this archive: open it in a web
browser (its pictures are in docs\\images). It explains channel mappings,
which speaker plays on which output, the test signal, the realtime option
and what each message means.

The folder {DRIVER_FOLDER} is not needed for playback; see its README.txt.
"""

SAMPLE_TYPES_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "drivers", "asio", "sample_types.h")
# The profile's own default (the virtual driver's profile values).
DEFAULT_SAMPLE_TYPE = "Int32LSB"
SAMPLE_TYPE_ROW = re.compile(r"ROW\((\w+), (-?\d+), (\d+), (little|big), (\d+), (integer|floating), (pcm|dsd)\)")


def sample_type_rows(path=SAMPLE_TYPES_HEADER):
    """The interface's PCM sample types as the C++ code has them: (name, code, bytes, big, bits, float)."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = SAMPLE_TYPE_ROW.findall(text)
    # A row written in another form would otherwise be left out of the note unseen.
    if not rows or len(rows) != len(re.findall(r"^\s*ROW\(", text, re.M)):
        sys.exit(f"cannot read the sample type rows of {path}")
    return [(name, int(code), int(size), order == "big", int(bits), kind == "floating")
            for name, code, size, order, bits, kind, content in rows if content == "pcm"]


def and_list(items):
    items = [str(i) for i in items]
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def code_ranges(codes):
    """0, 1, 2, 8, 9 as "0 to 2 and 8 to 9"."""
    runs = []
    for code in sorted(codes):
        if runs and code == runs[-1][1] + 1:
            runs[-1][1] = code
        else:
            runs.append([code, code])
    return and_list(str(a) if a == b else f"{a} to {b}" for a, b in runs)


def sample_types_note(rows):
    """The profile value's list of codes: the little-endian types, then their big-endian twins."""
    little = sorted((r for r in rows if not r[3]), key=lambda r: r[1])
    big = [r for r in rows if r[3]]
    for name, _, size, _, bits, is_float in big:
        if not any(r[2:] == (size, False, bits, is_float) for r in little):
            sys.exit(f"{name} has no little-endian twin for the driver README to name")
    full = []
    for name, code, size, _, bits, is_float in little:
        if bits == 8 * size:
            text = f"{bits}-bit {'float' if is_float else 'integer'}"
            default = " (the default)" if name == DEFAULT_SAMPLE_TYPE else ""
            full.append(f"{code} {'is ' if not full else ''}{text}{default}")
    parts = [", ".join(full)]
    for size in sorted({r[2] for r in little if r[4] != 8 * r[2]}):
        padded = [r for r in little if r[2] == size and r[4] != 8 * r[2]]
        parts.append(f"{and_list(r[1] for r in padded)} are {and_list(r[4] for r in padded)}-bit values in "
                     f"{8 * size}-bit containers")
    text = "; ".join(parts) + f"; codes {code_ranges(r[1] for r in big)} are the same in big-endian byte order."
    return textwrap.fill(text, width=76, initial_indent="  ", subsequent_indent="  ", break_on_hyphens=False)


DRIVER_README = f"""Lowpath virtual ASIO driver
===========================

lowpath_virtual_asio.dll is an ASIO driver without hardware: whatever is
played to it is written into WAV files, so you can check that playback is
bit-exact or capture what the player sends. lowpath_virtual_asio32.dll is the
same driver as a 32-bit DLL, as many older drivers are: it plays through
ASIOserv.exe.

Registering it (from an administrator command prompt, in this folder):

    regsvr32 lowpath_virtual_asio.dll

and the 32-bit one with the 32-bit regsvr32:

    C:\\Windows\\SysWOW64\\regsvr32.exe lowpath_virtual_asio32.dll

Each adds two drivers, both playing at real time:

- "Lowpath Virtual ASIO": 2 outputs, 32-bit integer samples.
- "Lowpath Virtual ASIO 8ch": 8 outputs named Left, Right, Surround Left,
  Surround Right, Center, LFE, Side Left, Side Right (the speakers the
  plain device plays on them), 32-bit float samples.

Registered both ways, they are the same two drivers in the player's list,
played through the 64-bit DLL.

Both write their captures into the folder lowpath-capture in the temporary
folder (%TEMP%) of the user who registered them: one file per stream played,
capture-0001.wav, capture-0002.wav and so on, with the driver's outputs as
channels in their order and the samples exactly as the driver received them.
Each stop adds a line to switches.log there: how many buffers the driver
played, and how far behind its clock it ran at worst.

vasio_register.exe adds further drivers ("profiles") of your own, with their
capture folder of your choice:

    vasio_register.exe add NAME {{CLSID}} Channels=8 SampleTypes=19 CaptureFolder=C:\\captures
    vasio_register.exe add NAME {{CLSID}} --view 32 Channels=2
    vasio_register.exe remove NAME

NAME is the driver's name, {{CLSID}} a new GUID of your own in braces (for
example from PowerShell's [guid]::NewGuid()). --view says where the driver is
registered: 64 (the default) for the 64-bit DLL, 32 for the 32-bit one (as
32-bit drivers are, under HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ASIO), or
both. remove takes the driver out of every view it is in. The values, all
optional:

- Channels: the number of outputs (2 by default).
- ChannelNames: the outputs' names, separated by |.
- SampleTypes: the sample format of the outputs, as an ASIO sample type
  code: one code for every output, or one per output separated by commas.
{sample_types_note(sample_type_rows())}
- SampleRates: the rates it accepts, separated by commas.
- BufferSize: the preferred buffer size, in frames (512 by default);
  BufferMin and BufferMax: the smallest and largest it allows (the
  preferred one by default); BufferGranularity: the step between allowed
  sizes from BufferMin (1 by default), or 0xFFFFFFFF for powers of two.
- OutputLatency: in frames (0 by default): the latency the driver reports,
  and how late the capture hears each buffer; what it holds when it is
  stopped is never written, as with a real interface.
- CaptureFolder: where the captures go.

The CaptureFolder of a registered driver can also be changed with regedit
under HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\NAME, for a 32-bit one under
HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ASIO\\NAME.

Removing both default drivers:

    regsvr32 /u lowpath_virtual_asio.dll
    C:\\Windows\\SysWOW64\\regsvr32.exe /u lowpath_virtual_asio32.dll
"""

# Each binary stripped by the tools of its own target.
STRIP = {64: "x86_64-w64-mingw32-strip", 32: "i686-w64-mingw32-strip"}
GUIDE = "user-guide"

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: "DejaVu Sans", Verdana, sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em;
       line-height: 1.45; color: #202020; }}
table {{ border-collapse: collapse; margin: 1em 0; }}
th, td {{ border: 1px solid #b0b0b0; padding: 0.25em 0.6em; text-align: left; }}
th {{ background: #eeeeee; }}
code {{ font-family: "DejaVu Sans Mono", monospace; }}
img {{ max-width: 100%; border: 1px solid #c0c0c0; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""


def render_guide(markdown_path):
    """The guide as one HTML page; its pictures stay beside it in images/."""
    # Debian's command, so that the Python running this script need not be Debian's.
    if not shutil.which("markdown_py"):
        sys.exit("markdown_py is missing (Debian package python3-markdown): run tools/setup.sh")
    body = subprocess.run(
        ["markdown_py", "-x", "tables", "-o", "html", "-e", "utf-8", markdown_path],
        check=True,
        capture_output=True,
        text=True,
        encoding="utf-8",
    ).stdout
    with open(markdown_path, encoding="utf-8") as f:
        title = f.readline().lstrip("# ").strip()
    return PAGE.format(title=title, body=body)

def guide_pictures(markdown_path):
    """The pictures the guide shows, as the paths its links give, in order."""
    with open(markdown_path, encoding="utf-8") as f:
        links = re.findall(r"!\[[^\]]*\]\(([^)\s]+)", f.read())
    for link in links:
        # Only pictures inside the guide's folder are packed beside it.
        if link.startswith(("/", "\\")) or ".." in link.split("/") or ":" in link:
            sys.exit(f"the guide shows {link}, which is outside its folder")
    return list(dict.fromkeys(links))


# (name in the archive, file in the build's bin folder, bits)
FILES = [
    ("lowpath.dll", "lowpath.dll", 64),
    ("ASIOserv64.exe", "ASIOserv64.exe", 64),
    ("ASIOserv.exe", "ASIOserv.exe", 32),
    (f"{DRIVER_FOLDER}/lowpath_virtual_asio.dll", "lowpath_virtual_asio.dll", 64),
    (f"{DRIVER_FOLDER}/lowpath_virtual_asio32.dll", "lowpath_virtual_asio32.dll", 32),
    (f"{DRIVER_FOLDER}/vasio_register.exe", "vasio_register.exe", 64),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("bin", help="the Windows build's bin folder")
    parser.add_argument("out", help="folder that receives the archive")
    parser.add_argument("--docs", help="the user guide folder, packed as docs/")
    args = parser.parse_args()

    missing = [src for _, src, _ in FILES if not os.path.isfile(os.path.join(args.bin, src))]
    if missing:
        sys.exit("not built: " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, ARCHIVE)
    temp = path + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as archive, tempfile.TemporaryDirectory() as stripped:
        for name, src, bits in FILES:
            # Users get the code without the build's debugging information.
            copy = os.path.join(stripped, src)
            shutil.copyfile(os.path.join(args.bin, src), copy)
            subprocess.run([STRIP[bits], "--strip-all", copy], check=True)
            archive.write(copy, name)
        archive.writestr("README.txt", README.replace("\n", "\r\n"))
        archive.writestr(f"{DRIVER_FOLDER}/README.txt", DRIVER_README.replace("\n", "\r\n"))
        if args.docs:
            # The guide and the pictures it shows; the folder's other files
            # (the developers' screenshots) are not the user's.
            source = os.path.join(args.docs, f"{GUIDE}.md")
            archive.write(source, f"docs/{GUIDE}.md")
            for picture in guide_pictures(source):
                full = os.path.join(args.docs, picture)
                if not os.path.isfile(full):
                    sys.exit(f"the guide shows {picture}, which is not in {args.docs}")
                archive.write(full, "docs/" + picture)
            archive.writestr(f"docs/{GUIDE}.html", render_guide(os.path.join(args.docs, f"{GUIDE}.md")))
    os.replace(temp, path)
    print(path)


if __name__ == "__main__":
    main()
