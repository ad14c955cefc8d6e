#!/usr/bin/env python3
"""veskel's job as a Python user would write it: veskel.py [-k KEYFILE] SRC DEST.

Each output line is the input line cut after its first double-quoted field, with the first
space-delimited token replaced by the first 8 hex digits of the MD5 of the token's UTF-16LE bytes.
The output starts with a UTF-8 BOM and uses LF; input lines end at LF, CR LF or a lone CR; a
leading BOM of the input is dropped; the input must be valid UTF-8. DEST must not exist. With
-k KEYFILE the digits are those of HMAC-SHA256 (the hmac module) keyed with the file's bytes.

Binary I/O and bytes operations throughout: the input is read in 1 MiB chunks and split into
lines; UTF-8 validation and CR handling are skipped for chunks that are plain ASCII and hold no
CR; digests are memoised per distinct token (client addresses repeat a lot); output is written
in blocks.
"""

import codecs
import hashlib
import hmac
import sys

from peer_input import open_input

BOM = b"\xef\xbb\xbf"
CHUNK_SIZE = 1 << 20
CACHE_LIMIT = 1_000_000


def anonymize_lines(lines, heads, out, digest):
    """Appends the anonymised form of each line (without line end) to out, with LF."""
    append = out.append
    for line in lines:
        first_quote = line.find(b'"')
        second_quote = line.find(b'"', first_quote + 1) if first_quote >= 0 else -1
        if second_quote < 0:
            append(b"\n")
            continue
        prefix = line[: second_quote + 1]
        space = prefix.find(b" ")
        if space < 0:
            append(prefix + b"\n")
            continue
        token = prefix[:space]
        head = heads.get(token)
        if head is None:
            if len(heads) >= CACHE_LIMIT:
                heads.clear()
            hexdigest = digest(token.decode("utf-8").encode("utf-16-le"))
            head = heads[token] = hexdigest[:8].encode("ascii") + b" "
        append(head + prefix[space + 1:] + b"\n")


def main():
    args = sys.argv[1:]
    digest = lambda message: hashlib.md5(message).hexdigest()
    if len(args) == 4 and args[0] == "-k":
        with open(args[1], "rb") as key_file:
            key = key_file.read()
        digest = lambda message: hmac.new(key, message, hashlib.sha256).hexdigest()
        args = args[2:]
    if len(args) != 2:
        sys.exit("usage: veskel.py [-k KEYFILE] SRC DEST")
    source, dest = args
    heads = {}
    validator = codecs.getincrementaldecoder("utf-8")("strict")
    with open_input(source) as src, open(dest, "xb", buffering=0) as out:
        out.write(BOM)
        rest = b""  # the unfinished last line of what was read so far
        first = True
        while True:
            chunk = src.read(CHUNK_SIZE)
            if not chunk:
                break
            if first:
                first = False
                if chunk.startswith(BOM):
                    chunk = chunk[3:]
            if not chunk.isascii() or validator.getstate()[0]:
                validator.decode(chunk)  # raises on invalid UTF-8
            data = rest + chunk
            held = b""
            if b"\r" in data:
                if data.endswith(b"\r"):
                    # Perhaps the CR of a CR LF whose LF comes with the next chunk.
                    data, held = data[:-1], b"\r"
                data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
            lines = data.split(b"\n")
            rest = lines.pop() + held
            result = []
            anonymize_lines(lines, heads, result, digest)
            out.write(b"".join(result))
        validator.decode(b"", True)
        if rest:
            result = []
            anonymize_lines([rest[:-1] if rest.endswith(b"\r") else rest], heads, result, digest)
            out.write(b"".join(result))


if __name__ == "__main__":
    try:
        main()
    except UnicodeDecodeError as error:
        sys.exit(f"veskel.py: input is not valid UTF-8: {error}")
    except OSError as error:
        sys.exit(f"veskel.py: {error}")
