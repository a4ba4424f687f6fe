"""Signals that end a run. SIGINT, SIGTERM and SIGHUP, whenever they come, end the program by that
very signal, so that whoever started it (a shell loop above all) sees how it ended; no temporary
file is left behind, and each output is either as it was before the run or whole and new. At a key
of the dialogue the terminal's settings are put back and the cursor moved to a new line first.

    signals_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455. The moments at which
signals are sent are drawn from a seed printed at the start; QUARVEL_SIGNAL_SEED=N draws the same
moments again.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

import support

PROGRAM = SAMPLE = None
SEED = None

ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
TRIAL_SECONDS = 10  # each test sends signals for about this long, or for its most trials

SOURCE = b"Enter source PCX filename:  "
OUTPUT = b"Enter output PCX filename:  "
ASPECT = b"Do you wish to maintain the aspect ratio (Y/n)? "
SIDE = b"\nScale by (w)idth or (H)eight? "
WIDTH = b"\nEnter output width (in pixels):  "


def default_signal_actions():
    """The ending signals reach the programs started here with their default actions and unblocked,
    whatever this script was started with (a shell starts a background job with SIGINT ignored, and
    an ignored signal stays ignored across exec). A signal ignored here is caught instead, by a
    handler that does nothing, since exec resets a caught signal to its default."""
    for s in (*ENDING, signal.SIGQUIT):
        if signal.getsignal(s) == signal.SIG_IGN:
            signal.signal(s, lambda *_: None)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (*ENDING, signal.SIGQUIT))


def have_terminals():
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError:
        return False
    return True


def shown(screen):
    """The screen as a terminal draws it: at a key, where control characters are echoed as they
    are, the echoed Ctrl-C (ETX) draws nothing."""
    return screen.replace(b"\x03", b"")


class Signals(support.ScratchTest):
    def setUp(self):
        super().setUp()
        self.rng = random.Random(f"{SEED}:{self.id()}")
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()

    def start(self, args):
        return subprocess.Popen([PROGRAM, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def finish(self, process):
        try:
            _, err = process.communicate(timeout=support.HANG_LIMIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail("the program hung")
        return process.returncode, err.decode(errors="replace")

    def duration(self, args):
        """The median time of three whole runs, which must succeed."""
        times = []
        for _ in range(3):
            process = self.start(args)
            began = time.monotonic()
            status, err = self.finish(process)
            times.append(time.monotonic() - began)
            self.assertEqual(status, 0, err)
        return sorted(times)[1]

    def interrupted(self, args, delay, sig):
        process = self.start(args)
        time.sleep(delay)
        process.send_signal(sig)  # nothing, when the program has ended already
        return self.finish(process)

    def trials(self, most):
        """Trial numbers, for TRIAL_SECONDS or `most` trials, whichever ends first."""
        end = time.monotonic() + TRIAL_SECONDS
        for trial in range(most):
            if time.monotonic() > end:
                return
            yield trial

    def assert_whole_or_old(self, directory, expected, old, status, sig, what):
        """Each file in the directory is one of the run's outputs, holding either its old bytes or
        all its new ones; every old output is still there; the run ended by the signal or, when the
        signal came too late, in success with every output new."""
        self.assertEqual(support.temporaries(self.dir), [], what)
        names = set(os.listdir(directory))
        self.assertLessEqual(names, set(expected), what)
        for name in old:
            self.assertIn(name, names, f"{what}: the old {name} is gone and no new one took its place")
        new = set()
        for name in names:
            data = self.read(os.path.join(directory, name))
            if data == expected[name]:
                new.add(name)
            elif data != old.get(name):  # compared here, since a diff of the bytes would say nothing
                self.fail(f"{what}: {name} holds {len(data)} bytes, neither the old file nor the "
                          f"{len(expected[name])} bytes of the new")
        self.assertIn(status, (-sig, 0), what)
        if status == 0:
            self.assertEqual(new, set(expected), f"{what}: a run that ended well left an old output")

    def signal_trials(self, args, out_dir, expected, old_chance, most):
        """Runs the program again and again, a random ending signal sent at a random moment of its
        run, over a directory where some outputs exist with old content; checks each time what the
        run left there."""
        modes = {"durable": [], "no sync": ["--no-sync"]}
        durations = {mode: self.duration(args + extra) for mode, extra in modes.items()}
        ended_by_signal = 0
        for trial in self.trials(most):
            shutil.rmtree(out_dir)
            os.mkdir(out_dir)
            old = {name: f"the old {name}, trial {trial}\n".encode()
                   for name in sorted(expected) if self.rng.random() < old_chance}
            for name, data in old.items():
                self.write(os.path.join(out_dir, name), data)
            mode = self.rng.choice(sorted(modes))
            sig = self.rng.choice(ENDING)
            delay = self.rng.uniform(0, durations[mode])
            status, err = self.interrupted(args + modes[mode], delay, sig)
            what = (f"trial {trial} ({mode}): {sig.name} after {delay * 1000:.1f} ms of a "
                    f"{durations[mode] * 1000:.1f} ms run, seed {SEED}; status {status}; {err}")
            self.assert_whole_or_old(out_dir, expected, old, status, sig, what)
            self.assertEqual(err, "", what)
            ended_by_signal += status < 0
        # Trials whose signal came after the end prove nothing about signals; not all of them may.
        self.assertGreater(ended_by_signal, 0, "no signal came before the end of a run")

    def test_a_batch_ended_by_a_signal(self):
        # Drawings of six sizes, so that each output has content of its own and the workers finish
        # out of order; a third of the outputs exist beforehand.
        scales = [(2, 2), (2, 3), (3, 2), (3, 3), (2, 4), (4, 2)]
        variants = [support.enlarged(self.sample, kx, ky) for kx, ky in scales]
        os.mkdir(self.path("src"))
        sources = []
        for i in range(300):
            sources.append(os.path.join("src", f"d{i:03}.pcx"))
            self.write(self.path(sources[-1]), variants[i % len(variants)])
        os.mkdir(self.path("reference"))
        status, err = self.finish(self.start(["--width", "900", "-q", "-d", "reference", *sources]))
        self.assertEqual(status, 0, err)
        expected = {name: self.read(self.path("reference", name))
                    for name in os.listdir(self.path("reference"))}
        self.assertEqual(len(set(expected.values())), len(variants))
        args = ["--width", "900", "--jobs", "8", "-q", "-f", "-d", "out", *sources]
        os.mkdir(self.path("out"))
        self.signal_trials(args, self.path("out"), expected, 1 / 3, most=150)

    def test_a_single_reduction_ended_by_a_signal(self):
        # A short run, so that many trials fit and some come while the output is being named.
        self.write(self.path("drawing.pcx"), self.sample)
        os.mkdir(self.path("out"))
        args = ["drawing.pcx", os.path.join("out", "small.pcx"), "--width", "500", "-q"]
        status, err = self.finish(self.start(args[:1] + ["reference.pcx"] + args[2:]))
        self.assertEqual(status, 0, err)
        expected = {"small.pcx": self.read(self.path("reference.pcx"))}
        self.signal_trials(args, self.path("out"), expected, 1 / 2, most=1000)

    def need(self, what, found):
        """Skips the test when something it needs is missing; under CI, which has it all, fails it."""
        if not found:
            if os.environ.get("CI") == "true":
                self.fail(f"{what} missing, and CI is meant to have it")
            self.skipTest(f"{what} missing")

    def reach(self, term, answers, question):
        """Answers the file names, then the keys in `answers`, and waits for `question`."""
        for prompt, typed in [(SOURCE, b"drawing.pcx\r"), (OUTPUT, b"out.pcx\r"), *answers]:
            term.wait_for(prompt)
            term.type(typed)
        term.wait_for(question)

    def test_ctrl_c_stops_a_shell_loop(self):
        # bash goes on with a loop after a program that exits on Ctrl-C, whatever its status; it stops
        # only when the program dies of the signal. At a key the program first puts the terminal back
        # and ends the question's line, so the shell's prompt starts a line of its own.
        bash = shutil.which("bash")
        self.need("bash", bash)
        self.need("pseudo-terminals", have_terminals())
        self.write(self.path("drawing.pcx"), self.sample)
        loop = 'for i in 1 2 3; do "$1"; echo next; done'
        cases = [  # where, the answers before it, the question, how the screen ends
            ("at the aspect-ratio key", [], ASPECT, ASPECT + b"\n"),
            ("at the width-or-height key", [(ASPECT, b"y")], SIDE, SIDE + b"\n"),
            ("at the width line", [(ASPECT, b"y"), (SIDE, b"w")], WIDTH, WIDTH + b"^C"),
        ]
        for where, answers, question, end in cases:
            with self.subTest(where):
                term = support.Terminal([bash, "-c", loop, "loop", PROGRAM], self.dir)
                self.addCleanup(term.stop)
                self.reach(term, answers, question)
                term.type(b"\x03")
                status = term.finish_unless(b"next")
                self.assertIsNotNone(status, f"the loop went on: {term.screen!r}")
                self.assertNotIn(b"next", term.screen)
                self.assertEqual(term.screen.count(b"Welcome"), 1, term.screen)
                self.assertEqual(status, -signal.SIGINT, term.screen)
                self.assertEqual(term.settings_after, term.settings_before)
                self.assertTrue(shown(term.screen).endswith(end.replace(b"\n", b"\r\n")), term.screen)
                self.assertEqual(os.listdir(self.dir), ["drawing.pcx"])

    def test_signals_at_a_key(self):
        self.need("pseudo-terminals", have_terminals())
        self.write(self.path("drawing.pcx"), self.sample)
        places = [("the aspect-ratio key", [], ASPECT), ("the width-or-height key", [(ASPECT, b"y")], SIDE)]
        for sig in (signal.SIGTERM, signal.SIGHUP):
            for where, answers, question in places:
                with self.subTest(f"{sig.name} at {where}"):
                    term = support.Terminal(PROGRAM, self.dir)
                    self.addCleanup(term.stop)
                    self.reach(term, answers, question)
                    term.process.send_signal(sig)
                    self.assertEqual(term.finish(), -sig, term.screen)
                    self.assertEqual(term.settings_after, term.settings_before)
                    self.assertTrue(term.screen.endswith(question.replace(b"\n", b"\r\n") + b"\r\n"),
                                    term.screen)
                    self.assertEqual(os.listdir(self.dir), ["drawing.pcx"])


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    SEED = int(os.environ.get("QUARVEL_SIGNAL_SEED") or random.randrange(2**32))
    print(f"signal moments from seed {SEED}; QUARVEL_SIGNAL_SEED={SEED} draws them again", file=sys.stderr)
    default_signal_actions()
    unittest.main(argv=[__file__])
