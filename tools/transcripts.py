#!/usr/bin/env python3
"""Golden transcripts: run a quarvel binary over the corpus and record each run.

Usage: tools/transcripts.py QUARVEL_BINARY OUT_FILE [--jobs N]

Each run becomes one line of OUT_FILE:

    ARGUMENTS | exit N | stdout HASH | stderr HASH | file HASH

ARGUMENTS are as given to the binary, with the repository root left out of the
sources' paths, $OUT standing for the run's own directory and $GEN for the
directory of the sources made for this transcript. HASH is the start of the
SHA-256 digest; stdout and stderr are hashed once those directories (and the
repository root) are replaced by the same tokens. The file's digest is that of
the bytes of the one file the run left in its directory, a digest over the
names and digests when it left several, or "-" when it left none. A dialogue
run's ARGUMENTS are "dialogue" and its answers; a run fed a source on its
standard input begins "< SOURCE"; the runs that make the sources in $GEN begin
"generate".

The sources are every file of samples/ and fuzz/corpus{,-png,-pnm,-tiff}/ and
the drawing written by the binary as PNG, TIFF, PBM, PGM, PPM and PAM.

The lines are sorted, so two binaries (or the same one built from two trees)
can be compared with diff: an unchanged behaviour gives identical files.
"""

import argparse
import concurrent.futures
import hashlib
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CORPUS_DIRS = ["samples", "fuzz/corpus", "fuzz/corpus-png", "fuzz/corpus-pnm", "fuzz/corpus-tiff"]
DRAWING = "samples/drawing.pcx"

# Sources made from the drawing with the binary itself: name -> size options.
# 589 x 416 is the drawing's cropped size, so --width 589 keeps every pixel.
GENERATED = {
    "drawing.png": ["--width", "589"],
    "drawing.tif": ["--width", "589"],
    "drawing.pbm": ["--width", "589"],
    "drawing.pgm": ["--width", "589"],
    "drawing.ppm": ["--width", "589"],
    "drawing.pam": ["--width", "589"],
    "drawing-300.png": ["--width", "300"],
    "drawing-300.tif": ["--width", "300"],
}

EXTENSIONS = ["pcx", "png", "tif", "tiff", "pbm", "pgm", "ppm", "pam", "pnm"]

# Option sets run on every source; the output is $OUT/out.EXT, EXT being the
# source's own extension unless the set names one.
SIZES = [
    ["--width", "100"],
    ["--height", "37"],
    ["--size", "50x20"],
    ["--size", "50x"],
    ["--size", "x20"],
    ["--fit", "80x80"],
    ["--fit", "6x6"],
    ["--width", "1"],
    ["--height", "1"],
    ["--size", "1x1"],
    ["--width", "7"],
    ["--height", "3"],
    ["--size", "5x2"],
    ["--width", "100000"],
    ["--width", "0"],
    ["--width", "-3"],
    ["--size", "50"],
    ["--width", "100", "--shrink-only"],
    ["--width", "64", "--shrink-only"],
    ["--fit", "80x80", "--shrink-only"],
    ["--width", "100", "--full-coverage"],
    ["--width", "100", "--dialogue-boxes"],
    ["--width", "5", "--dialogue-boxes"],
    ["--width", "100", "--threshold", "100"],
    ["--width", "100", "--threshold", "auto"],
    ["--width", "100", "--threshold", "50%"],
    ["--width", "100", "--threshold", "0"],
    ["--width", "100", "--threshold", "256"],
    ["--width", "100", "--threshold", "257"],
    ["--width", "5", "--threshold", "auto"],
    ["--width", "5", "--threshold", "200"],
    ["--width", "100", "--threads", "4"],
    ["--width", "100", "--threads", "1"],
    ["--width", "5", "--threads", "3"],
    ["--width", "100", "-v"],
    ["--width", "5", "-v"],
    ["--width", "100", "-q"],
    ["--width", "100", "--no-sync"],
    ["--width", "100", "--shrink-only", "--preview"],
    ["--width", "100", "--bogus"],
]

COMPLETE = ["--width", "100", "--shrink-only"]
SMALL = ["--width", "3"]

# Answers for dialogue runs, SRC standing for the source; the dialogue runs in
# the run's directory, so that its outputs land there.
DIALOGUES = [
    "SRC\nout.pcx\ny\nw\n100\n",
    "SRC\nout.pcx\n\n\n100\n",
    "SRC\nout.pcx\ny\nh\n50\n",
    "SRC\nout.pcx\nn\n120\n40\n",
    "SRC\nout.png\ny\nw\n3\n",
    "SRC\nout.pcx\ny\nw\nabc\n",
    "SRC\nout.pcx\nmaybe\nw\n100\n",
    "SRC\nout.pcx\ny\nw\n100000\n",
    "SRC\nout.pcx\ny\nw\n0\n",
    "SRC\nout.pcx\nn\n120\n",
    "SRC\n$OUT/missing/out.pcx\ny\nw\n10\n",
    "SRC\n\n",
    "SRC\n",
    "",
]
DIALOGUE_SOURCES = [
    DRAWING,
    "fuzz/corpus/16x9.pcx",
    "fuzz/corpus/130x3-cut.pcx",
    "$GEN/drawing.png",
    "$GEN/drawing.pbm",
    "samples/missing.pcx",
]


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def extension(path):
    name = os.path.basename(path)
    return name.rsplit(".", 1)[1] if "." in name else "pcx"


class Run:
    """One invocation: its arguments, the source fed to its standard input if any,
    or the answers of a dialogue; paths are written with the tokens."""

    def __init__(self, args, stdin=None, dialogue=None):
        self.args = args
        self.stdin = stdin
        self.dialogue = dialogue

    def label(self):
        if self.dialogue is not None:
            # The answers as printf would take them, on one line.
            return "dialogue " + shlex.quote(self.dialogue.replace("\n", "\\n"))
        return " ".join(shlex.quote(a) for a in self.args)


def corpus_sources():
    sources = []
    for folder in CORPUS_DIRS:
        path = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(path)):
            if os.path.isfile(os.path.join(path, name)):
                sources.append(folder + "/" + name)
    return sources


def runs_for(source):
    ext = extension(source)
    runs = []
    for options in SIZES:
        runs.append(Run([source, "$OUT/out." + ext] + options))
    for size in (COMPLETE, SMALL):
        for out_ext in EXTENSIONS:
            runs.append(Run([source, "$OUT/out." + out_ext] + size))
    for name in ["png", "tif", "pbm", "pam", "pcx", "jpeg"]:
        runs.append(Run([source, "$OUT/out.pcx", "--format", name] + COMPLETE))
    runs.append(Run([source, "$OUT/out.unknown"] + COMPLETE))
    runs.append(Run([source, "$OUT/out"] + COMPLETE))
    runs.append(Run([source, "-"] + COMPLETE))
    runs.append(Run([source, "-", "--format", "png", "-v"] + COMPLETE))
    runs.append(Run([source, "-o", "$OUT/out.png"] + COMPLETE))
    runs.append(Run(["-", "$OUT/out.png"] + COMPLETE, stdin=source))
    runs.append(Run(COMPLETE + ["-d", "$OUT", source]))
    runs.append(Run(COMPLETE + ["-d", "$OUT", "--suffix", "-small", "--format", "pbm", source]))
    runs.append(Run(SMALL + ["-d", "$OUT", "--format", "tif", "-v", source]))
    runs.append(Run([source, "$OUT/missing/out." + ext] + COMPLETE))
    return runs


def all_runs(generated):
    sources = corpus_sources() + ["$GEN/" + name for name in generated]
    runs = []
    for source in sources:
        runs.extend(runs_for(source))
    runs.append(Run(["samples/missing.pcx", "$OUT/out.pcx", "--width", "100"]))
    runs.append(Run(["samples", "$OUT/out.pcx", "--width", "100"]))
    runs.append(Run([DRAWING, "$OUT/out.pcx"]))
    runs.append(Run([DRAWING]))
    runs.append(Run(["--version"]))
    runs.append(Run(["--help"]))
    runs.append(Run(["-h"]))
    # Batches over a whole folder, one source at a time so that the messages
    # come in order.
    for folder in CORPUS_DIRS[1:]:
        names = [s for s in corpus_sources() if s.startswith(folder + "/")]
        runs.append(Run(["-j", "1", "--width", "5", "--shrink-only", "-d", "$OUT"] + names))
        runs.append(Run(["-j", "1", "--width", "5", "-d", "$OUT", "--format", "png"] + names))
    for source in DIALOGUE_SOURCES:
        for answers in DIALOGUES:
            runs.append(Run([], dialogue=answers.replace("SRC", source)))
    return runs


class Runner:
    def __init__(self, binary, base):
        self.binary = binary
        self.base = base
        self.gen = os.path.join(base, "gen")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LC_ALL": "C",
            "COLUMNS": "60",
            "TERM": "dumb",
        }

    def expand(self, text, out):
        text = text.replace("$OUT", out).replace("$GEN", self.gen)
        if text.startswith(("samples", "fuzz/")):
            text = os.path.join(ROOT, text)
        return text

    def normalise(self, data, out):
        for path, token in ((out, "$OUT"), (self.gen, "$GEN"), (self.base, "$TMP"),
                            (ROOT + "/", ""), (ROOT, "$ROOT")):
            data = data.replace(path.encode(), token.encode())
        return data

    def invoke(self, run, out):
        """Runs the binary in OUT; returns its exit status, stdout and stderr."""
        if run.dialogue is not None:
            stdin = "\n".join(self.expand(line, out) for line in run.dialogue.split("\n")).encode()
        elif run.stdin:
            with open(self.expand(run.stdin, out), "rb") as f:
                stdin = f.read()
        else:
            stdin = b""
        args = ["quarvel"] + [self.expand(a, out) for a in run.args]
        try:
            done = subprocess.run(args, executable=self.binary, input=stdin, cwd=out,
                                  env=dict(self.env, TMPDIR=out), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=120)
            return str(done.returncode), done.stdout, done.stderr
        except subprocess.TimeoutExpired as e:
            return "timeout", e.stdout or b"", e.stderr or b""

    def line(self, run, out, status, stdout, stderr, file_digest):
        line = "%s | exit %s | stdout %s | stderr %s | file %s" % (
            run.label(), status, digest(self.normalise(stdout, out)),
            digest(self.normalise(stderr, out)), file_digest)
        return ("< " + run.stdin + " " + line) if run.stdin else line

    def execute(self, index, run):
        """Runs RUN in a directory of its own; returns its line and exit status."""
        out = os.path.join(self.base, "run%05d" % index)
        os.mkdir(out)
        status, stdout, stderr = self.invoke(run, out)
        files = []
        for folder, _, names in os.walk(out):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files.append((os.path.relpath(path, out), digest(f.read())))
        files.sort()
        if not files:
            file_digest = "-"
        elif len(files) == 1:
            file_digest = files[0][1]
        else:
            file_digest = digest("".join("%s %s\n" % f for f in files).encode())
        shutil.rmtree(out)
        return self.line(run, out, status, stdout, stderr, file_digest), status

    def generate(self):
        """Makes the sources drawn from the drawing in $GEN; returns the names made and their lines."""
        os.mkdir(self.gen)
        made, lines = [], []
        for index, (name, options) in enumerate(sorted(GENERATED.items())):
            out = os.path.join(self.base, "gen%02d" % index)
            os.mkdir(out)
            run = Run([DRAWING, "$GEN/" + name] + options)
            status, stdout, stderr = self.invoke(run, out)
            path = os.path.join(self.gen, name)
            if status == "0" and os.path.isfile(path):
                made.append(name)
                with open(path, "rb") as f:
                    file_digest = digest(f.read())
            else:
                file_digest = "-"
            lines.append("generate " + self.line(run, out, status, stdout, stderr, file_digest))
            shutil.rmtree(out)
        return made, lines


def main():
    parser = argparse.ArgumentParser(description="Write the golden transcripts of a quarvel binary.")
    parser.add_argument("binary")
    parser.add_argument("out_file")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()
    binary = os.path.realpath(options.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("%s: not an executable file" % options.binary)

    start = time.monotonic()
    base = os.path.realpath(tempfile.mkdtemp(prefix="quarvel-transcripts-"))
    try:
        runner = Runner(binary, base)
        made, lines = runner.generate()
        runs = all_runs(made)
        first = len(lines)
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            results = pool.map(lambda item: runner.execute(first + item[0], item[1]),
                               enumerate(runs))
            statuses = {}
            for line, status in results:
                lines.append(line)
                statuses[status] = statuses.get(status, 0) + 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    lines.sort()
    with open(options.out_file, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    counts = ", ".join("exit %s: %d" % (s, n) for s, n in sorted(statuses.items()))
    print("%d runs (%d generating sources) in %.1f s; %s" % (
        len(lines), first, time.monotonic() - start, counts))


if __name__ == "__main__":
    main()
