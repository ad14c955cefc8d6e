#!/usr/bin/env python3
"""skeinor's job as a Python user would write it: skeinor.py MASK DEST.

Joins every file matching MASK (sorted by name) into DEST: a UTF-8 BOM first, then every line of
every file with LF line ends. Input lines end at LF, CR LF or a lone CR; a leading BOM is dropped
per file; a last line without line end still gets its LF; input must be valid UTF-8. DEST must
not exist.

Files are copied in 1 MiB chunks. The fast path: a chunk without CR is written as it is (and is
only UTF-8-checked when it is not plain ASCII); chunks with CR get CR LF and lone CR replaced.
"""

import codecs
import os
import re
import sys

from peer_input import open_input

BOM = b"\xef\xbb\xbf"
CHUNK_SIZE = 1 << 20


def matching_files(mask):
    """The plain files matching mask: '*' is any run of characters (a leading '.' too), '?' one
    character, everything else (also '[') stands for itself."""
    directory, _, pattern = mask.rpartition("/")
    if not _:
        directory = "."
    elif not directory:
        directory = "/"
    regex = re.compile("".join(".*" if c == "*" else "." if c == "?" else re.escape(c)
                               for c in pattern), re.DOTALL)
    prefix = "" if directory == "." else directory.rstrip("/") + "/"
    try:
        entries = os.listdir(directory)
    except OSError:
        return []
    return [prefix + name for name in entries
            if regex.fullmatch(name) and os.path.isfile(prefix + name)]


def utf16_key(name):
    # Names are ordered by their UTF-16 code units, as Windows-born tools do.
    return name.encode("utf-16-be", "surrogatepass")


def copy_file(name, out):
    validator = codecs.getincrementaldecoder("utf-8")("strict")
    held_cr = False  # a CR at the end of the previous chunk: the LF may follow in this one
    last = b""  # the last byte written for this file
    first = True
    with open_input(name) as src:
        while True:
            chunk = src.read(CHUNK_SIZE)
            if not chunk:
                break
            if first:
                first = False
                if chunk.startswith(BOM):
                    chunk = chunk[3:]
                    if not chunk:
                        continue
            if not chunk.isascii() or validator.getstate()[0]:
                validator.decode(chunk)  # raises on invalid UTF-8
            if held_cr:
                chunk = b"\r" + chunk
                held_cr = False
            if b"\r" in chunk:
                if chunk.endswith(b"\r"):
                    chunk = chunk[:-1]
                    held_cr = True
                chunk = chunk.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
            if chunk:
                out.write(chunk)
                last = chunk[-1:]
        validator.decode(b"", True)
    if held_cr:
        out.write(b"\n")
    elif last and last != b"\n":
        out.write(b"\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: skeinor.py MASK DEST")
    mask, dest = sys.argv[1], sys.argv[2]
    names = sorted(matching_files(mask), key=utf16_key)
    if not names:
        sys.exit(f"skeinor.py: no files found matching {mask}")
    with open(dest, "xb", buffering=0) as out:
        out.write(BOM)
        for name in names:
            copy_file(name, out)


if __name__ == "__main__":
    try:
        main()
    except UnicodeDecodeError as error:
        sys.exit(f"skeinor.py: input is not valid UTF-8: {error}")
    except OSError as error:
        sys.exit(f"skeinor.py: {error}")
