#!/usr/bin/python3
"""veskel-dask: anonymises log archives with veskel on a Dask cluster, one task per file.

    veskel-dask [--scheduler tcp://HOST:8786 | local:N | --scheduler-file FILE] [--timeout S]
                --key KEYFILE [--format NAME]
                [--mask V4[,V6] | --encrypt KEYFILE | --prefix KEYFILE]
                [--keep RANGES] [--rotate day] [--veskel PATH] --out DIR  FILE...

Without --scheduler and --scheduler-file, the scheduler is the one DASK_SCHEDULER_ADDRESS names;
local:N runs N tasks at a time on threads of this process instead, without Dask.
Each input file (plain, gzip, zstd or xz: veskel finds out by its content) becomes one task. A
worker runs

    veskel -q --NoBom -k=KEYFILE [--Format=NAME] [--Mask=...|--Encrypt=...|--Prefix=...]
           [--Keep=RANGES] [--Rotate=day] FILE TEMPORARY

so that veskel writes the output itself, beside its final place (its console text, with -q no
more than a warning or the error line, is kept for the report); the worker then counts its lines
and computes its SHA-256, and renames it to the output's name only when veskel ended with status
0: a failed, killed or repeated task never leaves a partial output. The key files are named by
their paths alone: veskel reads them on the worker, and their bytes never pass through the
scheduler.

Before anything is submitted, veskel runs here once with the same arguments on no input: a key
file that is missing or unfit, an unknown format or a bad mask ends the run with status 2 and
veskel's own reason, and veskel's warnings (a key that others may read) are shown once. The same
run gives the key check: the pseudonyms (and, with --encrypt or --prefix, the encrypted
addresses) that veskel gives probe lines with these keys. Each worker computes it once with its
own key files; a worker whose keys differ fails its files, and an output of theirs from an
earlier run is removed.

Output names. An input's output is its path below the deepest folder that holds all inputs, its
compression suffix (.gz, .zst, .xz) dropped and ".anon" added: the inputs of one folder become
DIR/access.log.1.anon, DIR/access.log.2.anon, ...; inputs from the folders web1, web2, ... of an
archive become DIR/web1/access.log.1.anon, DIR/web2/access.log.1.anon, ... Two inputs that would
get the same name (access.log.2 and access.log.2.gz of one folder) are refused before anything
runs, and so is an input whose name the manifest of an earlier run gave to another input.

DIR/manifest.json lists, for every output, its input, status, line count and SHA-256, and what
it was made with (the arguments, veskel's version, the key check, the input's size and
modification time). A re-run skips an input whose output exists and matches its entry in all of
these; any other input is done again: a key file whose bytes changed changes the key check, and
another --format, --mask, --keep or --rotate the arguments. The file is replaced atomically, during the run now and
then and at its end.

Every path is made absolute here: the workers must see the inputs, DIR, the key files and veskel
at the same paths as this machine (shared storage, or the same layout on every host).

Progress: on a terminal one live line (files, bytes, rate), otherwise one line per finished
file; then a summary. Each failure is one line on standard error. Exit status: 0 when every file
is done, 1 when a file failed or the scheduler cannot be reached or was lost, 2 for a command
line, an argument or a key file that does not fit, 130 after Ctrl+C.
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import importlib.util
import json
import logging
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid

PROGRAM = "veskel-dask"
MANIFEST = "manifest.json"
COMPRESSION_SUFFIXES = (".gz", ".zst", ".xz")
# The temporary names the tasks write to: .<output name>.<pid>-<random>.tmp, beside the output.
TEMPORARY_NAME = re.compile(r"^\..+\.anon\.[0-9]+-[0-9a-f]{12}\.tmp$")
# Lines whose results identify the keys without showing them: the pseudonyms of a known address
# and a word that is no address, as the outputs hold many such. With --encrypt the address comes
# out encrypted, the word keyed with --key.
KEY_PROBE = (b'0.0.0.0 - - [01/Jan/2026:00:00:00 +0000] "GET / HTTP/1.1" 200 0\n'
             b'pellamy.invalid - - [01/Jan/2026:00:00:00 +0000] "GET / HTTP/1.1" 200 0\n')
# With --prefix an IPv4 address comes out as 32 bits only: an IPv6 address adds 128 more. (The
# probe of the other modes stays as it was, so that their manifests stay valid.)
PREFIX_PROBE = b':: - - [01/Jan/2026:00:00:00 +0000] "GET / HTTP/1.1" 200 0\n'
MANIFEST_INTERVAL = 10.0
BLOCK = 1 << 20
SCHEDULER_LOST = "scheduler lost"


def say(text):
    """One line on standard error, behind the program's name."""
    print(f"{PROGRAM}: {text}", file=sys.stderr, flush=True)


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
            return f"{int(count)} {unit}" if unit == "bytes" else f"{count:.1f} {unit}"
        count /= 1024
    return str(count)


# --- veskel, here and on the workers ----------------------------------------------------------


def key_arguments(arguments):
    """veskel's switches for the keys of a run."""
    keys = ["-k=" + arguments["key"]]
    if arguments.get("encrypt"):
        keys.append("--Encrypt=" + arguments["encrypt"])
    if arguments.get("prefix"):
        keys.append("--Prefix=" + arguments["prefix"])
    return keys


def run_quietly(command, stdin=b""):
    """(status, standard output, standard error) of a short veskel run; status None and the reason
    when it cannot start."""
    try:
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, check=False)
    except (OSError, subprocess.SubprocessError) as error:
        return None, b"", str(getattr(error, "strerror", None) or error).encode()
    return done.returncode, done.stdout, done.stderr


def veskel_identity(veskel, arguments):
    """veskel's version line and the key check: what it makes of the probe lines with the keys
    (None where it failed)."""
    status, out, _ = run_quietly([veskel, "--version"])
    version = out.decode("utf-8", "replace").strip() if status == 0 else None
    probe = KEY_PROBE + (PREFIX_PROBE if arguments.get("prefix") else b"")
    status, out, _ = run_quietly([veskel, "-q"] + key_arguments(arguments) + ["-", "-"], probe)
    key_check = None
    if status == 0 and out:
        key_check = " ".join(line.split(b" ", 1)[0].decode("ascii", "replace")
                             for line in out.splitlines())
    return version, key_check


def worker_identity(veskel, arguments, run):
    """veskel_identity, worked out once per worker process and run, and kept there for the run's
    tasks after (a later run looks again: the key files may have changed)."""
    import types

    state = sys.modules.get("_veskel_dask_worker")
    if state is None:
        state = types.ModuleType("_veskel_dask_worker")
        state.lock, state.identities = threading.Lock(), {}
        state = sys.modules.setdefault("_veskel_dask_worker", state)
    name = (run, veskel, *key_arguments(arguments))
    with state.lock:
        if name not in state.identities:
            state.identities[name] = veskel_identity(veskel, arguments)
        return state.identities[name]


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


def file_summary(path):
    """(lines, bytes, SHA-256) of a file."""
    digest, lines, size = hashlib.sha256(), 0, 0
    with open(path, "rb", buffering=0) as file:
        buffer = bytearray(BLOCK)
        view = memoryview(buffer)
        while count := file.readinto(buffer):
            piece = view[:count]
            digest.update(piece)
            lines += buffer.count(b"\n", 0, count)
            size += count
    return lines, size, digest.hexdigest()


def worker_address():
    """The Dask worker's address; "local" for a task of local:N."""
    if "distributed" not in sys.modules:  # local:N does without it
        return "local"
    try:
        from distributed import get_worker  # pylint: disable=import-outside-toplevel

        return get_worker().address
    except (ImportError, ValueError):
        return "local"


# Linux: a veskel run ends with the worker that started it (prctl PR_SET_PDEATHSIG), so that a
# killed worker leaves no run behind that goes on writing a temporary file after the driver has
# cleared them. Made on the worker (a loaded library does not travel with a task); the child
# between fork and exec only makes the one call.
def end_with_parent():
    """What the child runs before veskel starts: SIGKILL when the worker's thread ends; None off
    Linux."""
    if not sys.platform.startswith("linux"):
        return None
    libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
    set_parent_death_signal = 1  # PR_SET_PDEATHSIG
    return lambda: libc.prctl(set_parent_death_signal, signal.SIGKILL, 0, 0, 0)


def remove_quietly(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def anonymise_file(job):
    """One input through veskel into its output; returns the manifest entry. Runs on a worker."""
    source, target = job["input"], job["target"]
    entry = {"input": source, "output": job["output"], "arguments": job["arguments"],
             "worker": worker_address()}
    try:
        info = os.stat(source)
        entry["input_size"], entry["input_mtime_ns"] = info.st_size, info.st_mtime_ns
    except OSError:
        entry["input_size"] = entry["input_mtime_ns"] = None
    entry["veskel"], key_check = worker_identity(job["veskel"], job["arguments"], job["run"])
    entry["key_check"] = job["key_check"]
    if key_check != job["key_check"]:
        # Whatever this worker made would not match the other workers' outputs.
        if os.path.lexists(target):
            remove_quietly(target)
        entry.update(status="failed", exit_status=None,
                     error="the key files on this worker differ from the checked ones"
                           if key_check is not None else
                           "veskel cannot run with the key files on this worker")
        return entry

    previous = job["previous"]
    if previous and previous.get("status") == "ok" and os.path.isfile(target) and all(
            previous.get(name) == entry[name] and entry[name] is not None
            for name in ("input_size", "input_mtime_ns", "veskel", "key_check")):
        try:
            if file_summary(target)[2] == previous.get("sha256"):
                return dict(previous, skipped=True)
        except OSError:
            pass

    folder = os.path.dirname(target)
    os.makedirs(folder, exist_ok=True)
    temporary = os.path.join(
        folder, f".{os.path.basename(target)}.{os.getpid()}-{uuid.uuid4().hex[:12]}.tmp")
    try:
        with tempfile.TemporaryFile() as console:
            try:
                status = subprocess.run(
                    job["command"] + [source, temporary], stdin=subprocess.DEVNULL,
                    stdout=console, stderr=subprocess.STDOUT, check=False,
                    preexec_fn=end_with_parent()).returncode
            except OSError as error:
                status = None
                entry.update(status="failed", exit_status=None,
                             error=f"cannot run {job['veskel']}: {error.strerror}")
            else:
                if status != 0:
                    entry.update(status="failed", exit_status=status, error=error_line(console))
        if status == 0:
            lines, size, digest = file_summary(temporary)
            with open(temporary, "rb") as out:
                os.fsync(out.fileno())
            os.replace(temporary, target)
            entry.update(status="ok", lines=lines, bytes=size, sha256=digest)
        elif os.path.lexists(target):
            # An output of an earlier run no longer stands for this input.
            remove_quietly(target)
    finally:
        if os.path.lexists(temporary):
            remove_quietly(temporary)
    return entry


# --- on this machine -------------------------------------------------------------------------


class Unfit(Exception):
    """An argument or a key file that does not fit: status 2, with the reason."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Anonymise log files with veskel on a Dask cluster, one task per file.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT|local:N",
                       default=os.environ.get("DASK_SCHEDULER_ADDRESS") or None,
                       help="address of a running Dask scheduler (default: "
                            "$DASK_SCHEDULER_ADDRESS), or local:N for N tasks at a time on this "
                            "machine, without a cluster")
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the file a scheduler wrote its address to (dask scheduler "
                            "--scheduler-file FILE)")
    parser.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long to wait for the scheduler (default 10)")
    parser.add_argument("--key", required=True, metavar="KEYFILE",
                        help="veskel's key file, at this path on every worker")
    parser.add_argument("--format", metavar="NAME", help="passed to veskel as --Format=NAME")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--mask", metavar="V4[,V6]", help="passed to veskel as --Mask=...")
    choice.add_argument("--encrypt", metavar="KEYFILE",
                        help="passed to veskel as --Encrypt=KEYFILE (at this path on every worker)")
    choice.add_argument("--prefix", metavar="KEYFILE",
                        help="passed to veskel as --Prefix=KEYFILE, ipcrypt-pfx (at this path on "
                             "every worker)")
    parser.add_argument("--keep", metavar="RANGES", help="passed to veskel as --Keep=RANGES")
    parser.add_argument("--rotate", metavar="day", help="passed to veskel as --Rotate=day")
    parser.add_argument("--veskel", default="veskel", metavar="PATH",
                        help="veskel here and on the workers (default: veskel on the PATH)")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder for the outputs")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args(argv)
    if args.scheduler is None and args.scheduler_file is None:
        parser.error("no scheduler: give --scheduler, --scheduler-file or DASK_SCHEDULER_ADDRESS")
    if args.scheduler is not None and args.scheduler.startswith("local"):
        count = args.scheduler[len("local:"):] if args.scheduler.startswith("local:") else ""
        if not count.isdigit() or int(count) < 1:
            parser.error(f"--scheduler local:N needs a number of workers, as in local:4, "
                         f"not {args.scheduler!r}")
    if args.timeout <= 0:
        parser.error("--timeout needs a number of seconds above 0")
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
        raise Unfit(f"cannot read {shown(path)}: {error}") from error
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


def quiet_dask_logs():
    """Dask's own loggers would print tracebacks of a lost connection: the run reports each
    failure in one line instead. (Importing distributed sets up its loggers first.)"""
    import distributed  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import

    prefixes = ("distributed", "tornado", "asyncio", "bokeh")
    for name in list(logging.root.manager.loggerDict) + list(prefixes):
        if name.split(".")[0] in prefixes:
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def connect(args):
    """(client, local cluster or None); raises OSError or TimeoutError for a scheduler that does
    not answer within the timeout."""
    from distributed import Client

    timeout = f"{args.timeout}s"
    if args.scheduler_file is not None:
        return Client(scheduler_file=args.scheduler_file, timeout=timeout), None
    return Client(args.scheduler, timeout=timeout), None


class LocalPool:
    """local:N: N tasks at a time on threads of this process, in place of a cluster. The tasks only
    start veskel and wait for it, and veskel spreads each file over the cores itself: a cluster
    of worker processes on the same machine would add their start and their traffic, nothing
    else."""

    status = "running"

    def __init__(self, tasks):
        from concurrent.futures import ThreadPoolExecutor  # pylint: disable=import-outside-toplevel

        # The tasks share the cores: each thread keeps its veskel runs to a share of its own,
        # and veskel starts as many threads as that share has cores.
        try:
            cores = sorted(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            cores = []
        share = len(cores) // tasks
        self.shares = [cores[n * share:(n + 1) * share] for n in range(tasks)] if share else []
        self.lock = threading.Lock()
        self.executor = ThreadPoolExecutor(max_workers=tasks, thread_name_prefix="veskel",
                                           initializer=self.take_share)

    def take_share(self):
        """Runs on each thread of the pool as it starts: the children it starts inherit it."""
        with self.lock:
            share = self.shares.pop() if self.shares else None
        if share:
            try:
                os.sched_setaffinity(0, share)
            except OSError:
                pass

    def submit(self, function, job, **_):
        return self.executor.submit(function, job)

    def close(self, timeout=None):  # pylint: disable=unused-argument
        self.executor.shutdown(wait=True, cancel_futures=True)


def future_status(future):
    """A Dask future's status, or the same word for a future of LocalPool."""
    import concurrent.futures  # pylint: disable=import-outside-toplevel

    if not isinstance(future, concurrent.futures.Future):
        return future.status
    if future.cancelled():
        return "cancelled"
    return "error" if future.exception() is not None else "finished"


def dashboard_link(client):
    """The scheduler's dashboard, when it runs one that answers."""
    import urllib.request

    try:
        if "dashboard" not in client.scheduler_info().get("services", {}):
            return None
        link = client.dashboard_link
        with urllib.request.urlopen(link, timeout=2):
            return link
    except Exception:  # pylint: disable=broad-except
        return None


def check_here(veskel, arguments, command):
    """veskel run here with the run's arguments on no input: its version and key check, and the
    warnings it gave. Raises Unfit with veskel's reason when they do not fit."""
    status, _, err = run_quietly(command + ["-", "-"])
    said = [line.strip() for line in err.decode("utf-8", "replace").splitlines() if line.strip()]
    if status is None:
        raise Unfit(f"cannot run {shown(veskel)}: {said[0] if said else 'not found'}")
    if status != 0:
        # The reason is veskel's line that says what did not fit, or its error line.
        reasons = [line for line in said if not line.startswith("Warning:")
                   and line not in ("Press Return...",)]
        raise Unfit(reasons[0] if reasons else f"veskel ended with status {status}")
    version, key_check = veskel_identity(veskel, arguments)
    if version is None or key_check is None:
        raise Unfit(f"{shown(veskel)} gives no version or key check")
    return version, key_check, [line for line in said if line.startswith("Warning:")]


def plan(args):
    """The jobs of the run, one per input, and the manifest's entries so far. Raises Unfit."""
    inputs = list(dict.fromkeys(os.path.abspath(path) for path in args.files))
    out = os.path.abspath(args.out)
    key = os.path.abspath(args.key)
    veskel = os.path.abspath(args.veskel) if os.sep in args.veskel else args.veskel
    arguments = {"key": key, "format": args.format, "mask": args.mask,
                 "encrypt": os.path.abspath(args.encrypt) if args.encrypt else None}
    # The later switches join the arguments only when given: the entries of earlier runs, which
    # do not name them, stay valid for a run without them.
    if args.prefix is not None:
        arguments["prefix"] = os.path.abspath(args.prefix)
    if args.keep is not None:
        arguments["keep"] = args.keep
    if args.rotate is not None:
        arguments["rotate"] = args.rotate
    command = [veskel, "-q", "--NoBom"] + key_arguments(arguments)
    for switch, value in (("--Format=", args.format), ("--Mask=", args.mask),
                          ("--Keep=", args.keep), ("--Rotate=", args.rotate)):
        if value is not None:
            command.append(switch + value)

    for path in inputs:
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            reason = "no such file" if not os.path.exists(path) else "not a readable file"
            raise Unfit(f"{shown(path)}: {reason}")
    version, key_check, warnings = check_here(veskel, arguments, command)
    for warning in warnings:
        say(warning)

    names = output_names(inputs)
    by_name = {}
    for path, name in names.items():
        by_name.setdefault(name, []).append(path)
    clashes = [f"{' and '.join(paths)} would share the output {os.path.join(out, name)}"
               for name, paths in by_name.items() if len(paths) > 1]
    entries = read_manifest(os.path.join(out, MANIFEST))
    for path, name in names.items():
        owner = entries.get(name, {}).get("input", path)
        if owner != path:
            clashes.append(f"{os.path.join(out, name)} is the output of {owner} ({MANIFEST}), "
                           f"not of {path}")
    if clashes:
        for clash in clashes[:-1]:
            say(shown(clash))
        raise Unfit(shown(clashes[-1]) + "; give such inputs in separate runs with separate "
                    "--out folders")

    jobs = []
    run = uuid.uuid4().hex  # names this run on the workers
    for path in inputs:
        previous = entries.get(names[path])
        if previous is not None and previous.get("arguments") != arguments:
            previous = None
        jobs.append({"input": path, "output": names[path], "target": os.path.join(out, names[path]),
                     "arguments": arguments, "veskel": veskel, "command": command,
                     "key_check": key_check, "version": version, "previous": previous,
                     "run": run})
    return jobs, entries


class Progress:
    """Files and bytes done: on a terminal one line that a thread repaints every half second
    (files, bytes, rate), otherwise one line per finished file."""

    def __init__(self, total, total_bytes):
        self.total, self.total_bytes = total, total_bytes
        self.done = self.skipped = self.read = self.written = 0
        self.started = time.monotonic()
        self.live = sys.stdout.isatty()
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        if self.live:
            threading.Thread(target=self.repaint, daemon=True).start()

    def line(self):
        seconds = max(time.monotonic() - self.started, 1e-6)
        return (f"[{self.done}/{self.total}] {size_text(self.read)} of "
                f"{size_text(self.total_bytes)} read, {size_text(self.written)} written, "
                f"{size_text(self.read / seconds)}/s")

    def repaint(self):
        while not self.stopped.wait(0.5):
            with self.lock:
                sys.stdout.write("\r" + self.line() + "\x1b[K")
                sys.stdout.flush()

    def finished(self, job, entry, unchanged):
        with self.lock:
            self.done += 1
            if unchanged:
                self.skipped += 1
                what = "unchanged"
            else:
                self.read += entry.get("input_size") or 0
                self.written += entry.get("bytes", 0)
                what = f"{entry['lines']} lines" if entry["status"] == "ok" else "failed"
            if not self.live:
                print(f"{self.line()}: {shown(job['input'])}: {what}", flush=True)

    def stop(self):
        self.stopped.set()
        with self.lock:
            if self.live:
                sys.stdout.write("\r" + self.line() + "\x1b[K\n")
                sys.stdout.flush()


def run(client, jobs, entries, manifest_path):
    """Submits a task per job and takes in their entries as they finish. Returns whether the
    scheduler was lost; the jobs it left unfinished get the reason SCHEDULER_LOST."""
    if isinstance(client, LocalPool):
        from concurrent.futures import as_completed  # pylint: disable=import-outside-toplevel
    else:
        from distributed import as_completed  # pylint: disable=import-outside-toplevel

    tag = uuid.uuid4().hex[:8]
    futures = {client.submit(anonymise_file, job, key=f"veskel-{number}-{tag}", pure=False,
                             retries=0): job
               for number, job in enumerate(jobs)}
    total_bytes = sum(os.stat(job["input"]).st_size for job in jobs)
    progress = Progress(len(jobs), total_bytes)
    finished = set()
    lost = False
    last_save = time.monotonic()
    try:
        for future in as_completed(futures):
            job = futures[future]
            status = future_status(future)
            if status == "finished":
                entry = future.result()
            elif status == "cancelled" or client.status not in ("running", "connecting"):
                # Nothing here cancels a task: the scheduler went away with it.
                lost = True
                entry = {"input": job["input"], "output": job["output"],
                         "arguments": job["arguments"], "status": "failed",
                         "error": SCHEDULER_LOST}
            else:
                error = future.exception() if status == "error" else None
                reason = (f"{type(error).__name__}: {error}".splitlines()[0] if error is not None
                          else status)
                entry = {"input": job["input"], "output": job["output"],
                         "arguments": job["arguments"], "status": "failed", "error": reason}
            unchanged = entry.pop("skipped", False)
            entries[job["output"]] = entry
            finished.add(job["output"])
            progress.finished(job, entry, unchanged)
            if time.monotonic() - last_save >= MANIFEST_INTERVAL:
                write_manifest(manifest_path, entries)
                last_save = time.monotonic()
    except (OSError, TimeoutError) as error:
        lost = True
        del error
    except Exception as error:  # pylint: disable=broad-except
        # Dask's CommClosedError and its kind: the connection to the scheduler is gone.
        if "Comm" not in type(error).__name__ and "Cancelled" not in type(error).__name__:
            raise
        lost = True
    finally:
        progress.stop()
    if lost:
        for job in jobs:
            if job["output"] not in finished:
                entries[job["output"]] = {"input": job["input"], "output": job["output"],
                                          "arguments": job["arguments"], "status": "failed",
                                          "error": SCHEDULER_LOST}
    made = [job for job in jobs if entries[job["output"]]["status"] == "ok"]
    print(f"{len(made)} of {len(jobs)} files done ({progress.skipped} unchanged, skipped), "
          f"{size_text(progress.read)} read, {size_text(progress.written)} written; "
          f"manifest: {shown(manifest_path)}", flush=True)
    return lost


def report(jobs, entries, lost):
    """Each failure in one line on standard error; returns the exit status."""
    status = 0
    results = [entries[job["output"]] for job in jobs]
    made = [entry for entry in results if entry["status"] == "ok"]
    seen = {}
    for entry in made:
        seen.setdefault(entry.get("veskel"), entry.get("worker"))
    if len(seen) > 1:
        status = 1
        say("the workers run different veskel versions: " + ", ".join(
            f"{shown(str(value))} on {shown(str(worker))}" for value, worker in seen.items()))
    failures = [entry for entry in results if entry["status"] != "ok"]
    if lost:
        say(f"the scheduler was lost; a re-run does the {len(failures)} unfinished or failed "
            f"files")
    if failures:
        status = 1
        say(f"{len(failures)} of {len(jobs)} files failed:")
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
    local = args.scheduler is not None and args.scheduler.startswith("local:")
    if not local and importlib.util.find_spec("distributed") is None:
        say("this Python has no Dask distributed (Debian: apt-get install python3-distributed, "
            "then run it with /usr/bin/python3)")
        return 1
    try:
        jobs, entries = plan(args)
    except Unfit as unfit:
        say(str(unfit))
        return 2
    where = args.scheduler_file if args.scheduler is None else args.scheduler
    if local:
        client, cluster = LocalPool(int(args.scheduler[len("local:"):])), None
    else:
        quiet_dask_logs()
        try:
            client, cluster = connect(args)
        except (OSError, TimeoutError) as error:
            reason = str(error).splitlines()[0] if str(error) else type(error).__name__
            say(f"no Dask scheduler at {shown(where)} answered within {args.timeout:g} s "
                f"({reason}); nothing done")
            return 1
        link = dashboard_link(client)
        if link:
            print(f"dashboard: {link}", flush=True)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    manifest_path = os.path.join(out, MANIFEST)
    remove_temporary_files(out)
    lost = False
    try:
        lost = run(client, jobs, entries, manifest_path)
    except KeyboardInterrupt:
        say("interrupted; a re-run goes on where this one stopped")
        return 130
    finally:
        try:
            client.close(timeout=args.timeout)
            if cluster is not None:
                cluster.close(timeout=args.timeout)
        except Exception:  # pylint: disable=broad-except
            pass
        remove_temporary_files(out)
        write_manifest(manifest_path, entries)
    return report(jobs, entries, lost)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
