"""What the Python peers share: opening an input as the tools read it."""

import gzip


def open_input(name):
    """The file's bytes, or what they decompress to when it starts with the gzip magic number
    (the gzip module; several members read as their texts joined)."""
    raw = open(name, "rb", buffering=0)
    if raw.read(2) == b"\x1f\x8b":
        raw.seek(0)
        return gzip.GzipFile(fileobj=raw, mode="rb")
    raw.seek(0)
    return raw
