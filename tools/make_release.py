#!/usr/bin/env python3
"""Packs the built Windows binaries into the release archive a user installs from."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

VERSION = "2.2"
ARCHIVE = f"lowpath-{VERSION}-win64.zip"
DRIVER_FOLDER = "virtual-asio-driver"

README = f"""Lowpath {VERSION} for 64-bit Windows
==============================

Installing: close the player, copy lowpath.dll and ASIOserv64.exe together
into the player's component folder, and start the player again. The two
files must stay side by side: lowpath.dll starts ASIOserv64.exe, and only
ASIOserv64.exe ever loads an ASIO driver, so a driver that crashes cannot
take the player down.

Then choose an output device named after your ASIO driver in the player's
output settings. The user guide explains channel mappings, the test signal,
the realtime option and what to do when something sounds wrong.

The folder {DRIVER_FOLDER} is not needed for playback; see its README.txt.
"""

DRIVER_README = f"""Lowpath virtual ASIO driver
===========================

lowpath_virtual_asio.dll is an ASIO driver without hardware: whatever is
played to it is written into WAV files, so you can check that playback is
bit-exact or capture what the player sends.

Registering it (from an administrator command prompt, in this folder):

    regsvr32 lowpath_virtual_asio.dll

This adds the driver "Lowpath Virtual ASIO" (stereo, 32-bit integer, real
time), which writes its captures to the folder lowpath-capture in your
temporary folder (%TEMP%). vasio_register.exe adds further profiles:

    vasio_register.exe add NAME {{CLSID}} Channels=8 SampleTypes=19 CaptureFolder=C:\\captures

Removing it:

    regsvr32 /u lowpath_virtual_asio.dll
"""

STRIP = "x86_64-w64-mingw32-strip"

# (name in the archive, file in the build's bin folder)
FILES = [
    ("lowpath.dll", "lowpath.dll"),
    ("ASIOserv64.exe", "ASIOserv64.exe"),
    (f"{DRIVER_FOLDER}/lowpath_virtual_asio.dll", "lowpath_virtual_asio.dll"),
    (f"{DRIVER_FOLDER}/vasio_register.exe", "vasio_register.exe"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("bin", help="the Windows build's bin folder")
    parser.add_argument("out", help="folder that receives the archive")
    parser.add_argument("--docs", help="the user guide folder, packed as docs/")
    args = parser.parse_args()

    missing = [src for _, src in FILES if not os.path.isfile(os.path.join(args.bin, src))]
    if missing:
        sys.exit("not built: " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, ARCHIVE)
    temp = path + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as archive, tempfile.TemporaryDirectory() as stripped:
        for name, src in FILES:
            # Users get the code without the build's debugging information.
            copy = os.path.join(stripped, src)
            shutil.copyfile(os.path.join(args.bin, src), copy)
            subprocess.run([STRIP, "--strip-all", copy], check=True)
            archive.write(copy, name)
        archive.writestr("README.txt", README.replace("\n", "\r\n"))
        archive.writestr(f"{DRIVER_FOLDER}/README.txt", DRIVER_README.replace("\n", "\r\n"))
        if args.docs:
            for root, _, files in os.walk(args.docs):
                for f in sorted(files):
                    full = os.path.join(root, f)
                    archive.write(full, "docs/" + os.path.relpath(full, args.docs).replace(os.sep, "/"))
    os.replace(temp, path)
    print(path)


if __name__ == "__main__":
    main()
