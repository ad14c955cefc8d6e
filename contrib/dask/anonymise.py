#!/usr/bin/python3
"""Anonymises log archives with veskel on a Dask cluster, one task per file.

    anonymise.py --scheduler tcp://HOST:8786 | local:N
                 --key KEYFILE [--format NAME] [--mask V4[,V6] | --encrypt KEYFILE]
                 [--veskel PATH] --out DIR  FILE...

Each input file (plain, gzip, zstd or xz: veskel finds out by its content) becomes one task. A
worker runs

    veskel -k=KEYFILE [--Format=NAME] [--Mask=...|--Encrypt=...] FILE -

and streams its standard output into a temporary file beside the output, counting the lines and
computing the SHA-256 on the way; only when veskel ends with status 0 is the temporary file renamed
to the output's name, so a failed, killed or repeated task never leaves a partial output. The
key files are named by their paths alone: veskel reads them on the worker, and their bytes never
pass through the scheduler.

Output names. An input's output is its path below the deepest folder that holds all inputs, its
compression suffix (.gz, .zst, .xz) dropped and ".anon" added: the inputs of one folder become
DIR/access.log.1.anon, DIR/access.log.2.anon, ...; inputs from the folders web1, web2, ... of an
archive become DIR/web1/access.log.1.anon, DIR/web2/access.log.1.anon, ... Two inputs that would
get the same name (access.log.2 and access.log.2.gz of one folder) are refused before anything
runs, and so is an input whose name the manifest of an earlier run gave to another input.

DIR/manifest.json lists, for every output, its input, status, line count and SHA-256, and what
it was made with (the arguments, veskel's version, a pseudonym that identifies the key, the input's
size and modification time). A re-run skips an input whose output exists and matches its entry
in all of these; any other input is done again. The file is replaced atomically, during the run
now and then and at its end.

Every path is made absolute here: the workers must see the inputs, DIR, the key files and veskel
at the same paths as this machine (shared storage, or the same layout on every host).

Progress goes to standard output, one line per finished file; the failures are listed on standard
error at the end. Exit status: 0 when every file is done, 1 when a file failed or the workers
disagree on veskel's version or the key, 2 for a command line that does not fit, 130 after Ctrl+C.
"""

import argparse
import hashlib
import importlib.util
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import uuid

MANIFEST = "manifest.json"
COMPRESSION_SUFFIXES = (".gz", ".zst", ".xz")
# The temporary names the tasks write to: .<output name>.<pid>-<random>.tmp, beside the output.
TEMPORARY_NAME = re.compile(r"^\..+\.anon\.[0-9]+-[0-9a-f]{12}\.tmp$")
# A line whose pseudonym identifies the key without showing it: it is one more pseudonym of a
# known address, like those the outputs hold.
KEY_PROBE_LINE = b'0.0.0.0 - - [01/Jan/2026:00:00:00 +0000] "GET / HTTP/1.1" 200 0\n'
MANIFEST_INTERVAL = 10.0
BLOCK = 1 << 20


def shown(text):
    """The text with control, C1 and bidirectional characters and undecodable bytes escaped, so
    that a file name cannot act on the terminal."""
    out = []
    for char in text:
        code = ord(char)
        if code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02X}")
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02X}")
        elif 0x80 <= code <= 0x9F or 0x202A <= code <= 0x202E or 0x2066 <= code <= 0x2069:
            out.append(f"\\u{code:04X}")
        else:
            out.append(char)
    return "".join(out)


def size_text(count):
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        if count < 1024 or unit == "GiB":
            return f"{count} {unit}" if unit == "bytes" else f"{count:.1f} {unit}"
        count /= 1024
    return str(count)


# --- on the worker ---------------------------------------------------------------------------


def run_quietly(command, stdin=b""):
    """(status, standard output) of a short veskel run; status None when it cannot start."""
    try:
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60, check=False)
    except (OSError, subprocess.SubprocessError):
        return None, b""
    return done.returncode, done.stdout


def veskel_identity(veskel, key):
    """veskel's version line and the pseudonym it gives the probe address with the key."""
    status, out = run_quietly([veskel, "--version"])
    version = out.decode("utf-8", "replace").strip() if status == 0 else None
    status, out = run_quietly([veskel, "-k=" + key, "-", "-"], KEY_PROBE_LINE)
    key_check = out.split(b" ", 1)[0].decode("ascii", "replace") if status == 0 and out else None
    return version, key_check


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(BLOCK):
            digest.update(block)
    return digest.hexdigest()


def error_line(stderr_file):
    """veskel's last line that reports an error, else its last line of console text."""
    stderr_file.seek(0, os.SEEK_END)
    size = stderr_file.tell()
    stderr_file.seek(max(0, size - 65536))
    lines = [line.strip() for line in re.split(rb"[\r\n]", stderr_file.read()) if line.strip()]
    for line in reversed(lines):
        if line.startswith(b"Error") or b"not found" in line or b"exists" in line:
            return line.decode("utf-8", "replace")
    return lines[-1].decode("utf-8", "replace") if lines else ""


def create_output(path, source_info):
    """Creates the temporary output so that it grants no one more than the input does, as veskel's
    own outputs: the input's permission bits (less the umask) and its group, when the user may
    give that group; otherwise the group gets no permission bits."""
    mode = 0o666 if source_info is None else 0o666 & source_info.st_mode
    handle = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
    try:
        if source_info is not None and os.fstat(handle).st_gid != source_info.st_gid:
            try:
                os.fchown(handle, -1, source_info.st_gid)
            except OSError:
                os.fchmod(handle, stat.S_IMODE(os.fstat(handle).st_mode) & ~0o070)
        return os.fdopen(handle, "wb")
    except BaseException:
        os.close(handle)
        raise


def worker_address():
    from distributed import get_worker

    try:
        return get_worker().address
    except ValueError:
        return None


def anonymise_file(job):
    """One input through veskel into its output; returns the manifest entry. Runs on a worker."""
    source, target = job["input"], job["target"]
    entry = {"input": source, "output": job["output"], "arguments": job["arguments"],
             "worker": worker_address()}
    try:
        info = os.stat(source)
        entry["input_size"], entry["input_mtime_ns"] = info.st_size, info.st_mtime_ns
    except OSError:
        info = entry["input_size"] = entry["input_mtime_ns"] = None
    entry["veskel"], entry["key_check"] = veskel_identity(job["veskel"], job["key"])

    previous = job["previous"]
    if previous and previous.get("status") == "ok" and os.path.isfile(target) and all(
            previous.get(name) == entry[name] and entry[name] is not None
            for name in ("input_size", "input_mtime_ns", "veskel", "key_check")):
        try:
            if file_digest(target) == previous.get("sha256"):
                return dict(previous, skipped=True)
        except OSError:
            pass

    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(
        folder, f".{os.path.basename(target)}.{os.getpid()}-{uuid.uuid4().hex[:12]}.tmp")
    digest, lines, written = hashlib.sha256(), 0, 0
    try:
        with create_output(temporary, info) as out, tempfile.TemporaryFile() as console:
            try:
                process = subprocess.Popen(job["command"] + [source, "-"], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=console)
            except OSError as error:
                status = None
                entry.update(status="failed", exit_status=None,
                             error=f"cannot run {job['veskel']}: {error.strerror}")
            else:
                with process:
                    while block := process.stdout.read(BLOCK):
                        out.write(block)
                        digest.update(block)
                        lines += block.count(b"\n")
                        written += len(block)
                status = process.wait()
                if status == 0:
                    out.flush()
                    os.fsync(out.fileno())
                else:
                    entry.update(status="failed", exit_status=status, error=error_line(console))
        if status == 0:
            os.replace(temporary, target)
            entry.update(status="ok", lines=lines, bytes=written, sha256=digest.hexdigest())
        else:
            # An output of an earlier run no longer stands for this input.
            if os.path.lexists(target):
                os.unlink(target)
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)
    return entry


# --- on this machine -------------------------------------------------------------------------


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Anonymise log files with veskel on a Dask cluster, one task per file.")
    parser.add_argument("--scheduler", required=True, metavar="tcp://HOST:PORT|local:N",
                        help="address of a running Dask scheduler, or local:N for N worker "
                             "processes on 127.0.0.1")
    parser.add_argument("--key", required=True, metavar="KEYFILE",
                        help="veskel's key file, at this path on every worker")
    parser.add_argument("--format", metavar="NAME", help="passed to veskel as --Format=NAME")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--mask", metavar="V4[,V6]", help="passed to veskel as --Mask=...")
    choice.add_argument("--encrypt", metavar="KEYFILE",
                        help="passed to veskel as --Encrypt=KEYFILE (at this path on every worker)")
    parser.add_argument("--veskel", default="veskel", metavar="PATH",
                        help="veskel on the workers (default: veskel on their PATH)")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder for the outputs")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args(argv)
    if args.scheduler.startswith("local:"):
        count = args.scheduler[len("local:"):]
        if not count.isdigit() or int(count) < 1:
            parser.error(f"--scheduler local:N needs a number of workers, not {count!r}")
    return args


def output_names(inputs):
    """Each input's output name below DIR: its path below the deepest folder that holds all
    inputs, without the compression suffix, with .anon."""
    common = os.path.commonpath([os.path.dirname(path) for path in inputs])
    names = {}
    for path in inputs:
        name = os.path.relpath(path, common)
        for suffix in COMPRESSION_SUFFIXES:
            if name.endswith(suffix) and len(os.path.basename(name)) > len(suffix):
                name = name[: -len(suffix)]
                break
        names[path] = name + ".anon"
    return names


def read_manifest(path):
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except FileNotFoundError:
        return {}
    except (OSError, ValueError) as error:
        raise SystemExit(f"anonymise: cannot read {shown(path)}: {error}") from error
    return {entry["output"]: entry for entry in data.get("files", []) if "output" in entry}


def write_manifest(path, entries):
    """Replaces the manifest atomically: a temporary file beside it, renamed over it."""
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(prefix=".manifest.", suffix=".json.tmp", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            json.dump({"files": [entries[name] for name in sorted(entries)]}, file, indent=2)
            file.write("\n")
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise


def remove_temporary_files(out):
    """Removes what tasks of a killed worker (or of an interrupted run) left behind."""
    for folder, _, files in os.walk(out):
        for name in files:
            if TEMPORARY_NAME.match(name):
                try:
                    os.unlink(os.path.join(folder, name))
                except FileNotFoundError:
                    pass


def connect(scheduler):
    from distributed import Client, LocalCluster

    if scheduler.startswith("local:"):
        cluster = LocalCluster(n_workers=int(scheduler[len("local:"):]), threads_per_worker=1,
                               processes=True, host="127.0.0.1", dashboard_address=None)
        return Client(cluster), cluster
    return Client(scheduler), None


def plan(args):
    """The jobs of the run, one per input, and the manifest's entries so far; None (the reasons on
    standard error) when inputs would share an output."""
    inputs = list(dict.fromkeys(os.path.abspath(path) for path in args.files))
    out = os.path.abspath(args.out)
    key = os.path.abspath(args.key)
    veskel = os.path.abspath(args.veskel) if os.sep in args.veskel else args.veskel
    arguments = {"key": key, "format": args.format, "mask": args.mask,
                 "encrypt": os.path.abspath(args.encrypt) if args.encrypt else None}
    command = [veskel, "-k=" + key]
    if args.format is not None:
        command.append("--Format=" + args.format)
    if args.mask is not None:
        command.append("--Mask=" + args.mask)
    if arguments["encrypt"] is not None:
        command.append("--Encrypt=" + arguments["encrypt"])

    names = output_names(inputs)
    by_name = {}
    for path, name in names.items():
        by_name.setdefault(name, []).append(path)
    clashes = [f"{' and '.join(paths)} would share the output {os.path.join(out, name)}"
               for name, paths in by_name.items() if len(paths) > 1]
    os.makedirs(out, exist_ok=True)
    entries = read_manifest(os.path.join(out, MANIFEST))
    for path, name in names.items():
        owner = entries.get(name, {}).get("input", path)
        if owner != path:
            clashes.append(f"{os.path.join(out, name)} is the output of {owner} ({MANIFEST}), "
                           f"not of {path}")
    if clashes:
        for clash in clashes:
            print(f"anonymise: {shown(clash)}", file=sys.stderr)
        print("anonymise: nothing done; give such inputs in separate runs with separate --out "
              "folders", file=sys.stderr)
        return None

    jobs = []
    for path in inputs:
        previous = entries.get(names[path])
        if previous is not None and previous.get("arguments") != arguments:
            previous = None
        jobs.append({"input": path, "output": names[path], "target": os.path.join(out, names[path]),
                     "arguments": arguments, "veskel": veskel, "key": key, "command": command,
                     "previous": previous})
    return jobs, entries


def run(client, jobs, entries, manifest_path):
    """Submits a task per job and takes in their entries as they finish, with a progress line
    each, and a summary at the end."""
    from distributed import as_completed

    tag = uuid.uuid4().hex[:8]
    futures = {client.submit(anonymise_file, job, key=f"veskel-{number}-{tag}", pure=False): job
               for number, job in enumerate(jobs)}
    done = skipped = read = written = 0
    last_save = time.monotonic()
    for future in as_completed(futures):
        job = futures[future]
        if future.status == "finished":
            entry = future.result()
        else:
            error = future.exception()
            entry = {"input": job["input"], "output": job["output"], "arguments": job["arguments"],
                     "status": "failed", "error": f"{type(error).__name__}: {error}"}
        unchanged = entry.pop("skipped", False)
        entries[job["output"]] = entry
        done += 1
        if unchanged:
            skipped += 1
            what = "unchanged"
        else:
            read += entry.get("input_size") or 0
            written += entry.get("bytes", 0)
            what = f"{entry['lines']} lines" if entry["status"] == "ok" else "failed"
        print(f"[{done}/{len(jobs)}] {size_text(read)} read, {size_text(written)} written: "
              f"{shown(job['input'])}: {what}", flush=True)
        if time.monotonic() - last_save >= MANIFEST_INTERVAL:
            write_manifest(manifest_path, entries)
            last_save = time.monotonic()
    failed = sum(entries[job["output"]]["status"] != "ok" for job in jobs)
    print(f"{len(jobs) - failed} of {len(jobs)} files done ({skipped} unchanged, skipped), "
          f"{size_text(read)} read, {size_text(written)} written; manifest: {shown(manifest_path)}")


def report(jobs, entries):
    """Lists on standard error what went wrong; returns the exit status."""
    status = 0
    results = [entries[job["output"]] for job in jobs]
    made = [entry for entry in results if entry["status"] == "ok"]
    disagreements = (("veskel", "run different veskel versions"),
                     ("key_check", "hold different key files (their key_check pseudonyms)"))
    for field, what in disagreements:
        seen = {}
        for entry in made:
            seen.setdefault(entry.get(field), entry.get("worker"))
        if len(seen) > 1:
            status = 1
            print(f"anonymise: the workers {what}: " + ", ".join(
                f"{shown(str(value))} on {shown(str(worker))}" for value, worker in seen.items()),
                file=sys.stderr)
    failures = [entry for entry in results if entry["status"] != "ok"]
    if failures:
        status = 1
        print(f"anonymise: {len(failures)} of {len(jobs)} files failed:", file=sys.stderr)
        for entry in failures:
            reason = entry.get("error") or ""
            code = entry.get("exit_status")
            if code is not None and code < 0:
                reason = f"killed by signal {-code}: {reason}"
            elif code is not None:
                reason = f"status {code}: {reason}"
            print(f"  {shown(entry['input'])}: {shown(reason)}", file=sys.stderr)
    return status


def main(argv):
    args = parse_arguments(argv)
    if importlib.util.find_spec("distributed") is None:
        print("anonymise: this Python has no Dask distributed "
              "(Debian: apt-get install python3-distributed, then run it with /usr/bin/python3)",
              file=sys.stderr)
        return 1
    planned = plan(args)
    if planned is None:
        return 1
    jobs, entries = planned
    out = os.path.abspath(args.out)
    manifest_path = os.path.join(out, MANIFEST)
    remove_temporary_files(out)
    client, cluster = connect(args.scheduler)
    try:
        run(client, jobs, entries, manifest_path)
    except KeyboardInterrupt:
        print("anonymise: interrupted; a re-run goes on where this one stopped", file=sys.stderr)
        return 130
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        remove_temporary_files(out)
        write_manifest(manifest_path, entries)
    return report(jobs, entries)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
