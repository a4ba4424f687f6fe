"""The dialogue held on a terminal, as a person holds it: each answer is typed once its prompt is on
the screen, and the whole screen, the terminal's echo included, is compared with what it must show.

    dialogue_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455.
"""

import os
import shutil
import signal
import tempfile
import termios
import unittest

import support

PROGRAM = SAMPLE = None

SOURCE = b"Enter source PCX filename:  "
OUTPUT = b"Enter output PCX filename:  "
ASPECT = b"Do you wish to maintain the aspect ratio (Y/n)? "
SIDE = b"\nScale by (w)idth or (H)eight? "
WIDTH = b"\nEnter output width (in pixels):  "
HEIGHT_AFTER_WIDTH = b"Enter output height:  "
HEIGHT = b"\nEnter output height (in pixels):  "
FAREWELL = b"Thank you for using Quarvel v1.0\n"


def screen(text):
    """The program's output as the terminal shows it: each newline becomes CR LF."""
    return text.replace(b"\n", b"\r\n")


# One exchange: the prompt to wait for, the bytes typed (None: nothing, the answer was typed
# earlier) and the terminal's echo of them. A line read echoes the line and CR LF; a keystroke echoes
# itself, Enter as a lone CR.
def line(text):
    return text + b"\r", text + b"\r\n"


def key(k):
    return k, k


ENTER = b"\r", b"\r"
NAMES = [(SOURCE, *line(b"drawing.pcx")), (OUTPUT, *line(b"out.pcx"))]


def progress(dimensions):
    return (b"PCX size:  640x480...decoding data.\n"
            b"Clipping bitmap...\n"
            b"Clipping from (12,40) to (600,455)\n"
            b"Scaling bitmap...\n"
            b"Encoding bitmap data (dimensions %s) to out.pcx.\n"
            b"PCX file saved.\n" % dimensions)


class Dialogue(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quarvel-dialogue-")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copy(SAMPLE, os.path.join(self.dir, "drawing.pcx"))

    def hold(self, exchanges, last_keys=None):
        """Holds the dialogue, then types `last_keys` (if any) without waiting for more; returns the
        terminal once the program has ended."""
        term = support.Terminal(PROGRAM, self.dir)
        self.addCleanup(term.stop)
        for prompt, typed, _ in exchanges:
            term.wait_for(prompt)
            if typed is not None:
                term.type(typed)
        if last_keys is not None:
            term.type(last_keys)
        term.finish()
        return term

    def assert_saved(self, term, width, height):
        self.assertEqual(term.process.returncode, 0)
        self.assertEqual(term.settings_after, term.settings_before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["drawing.pcx", "out.pcx"])
        picture = support.read_pcx_path(os.path.join(self.dir, "out.pcx"))
        self.assertEqual(picture.header[0], 10)
        self.assertEqual((picture.width, picture.height), (width, height))

    def test_typical_run(self):
        exchanges = NAMES + [(ASPECT, *key(b"y")), (SIDE, *key(b"w")), (WIDTH, *line(b"100"))]
        term = self.hold(exchanges)
        self.assertEqual(term.screen,
                         b"Welcome to the Quarvel v1.0\r\n"
                         b"Enter source PCX filename:  drawing.pcx\r\n"
                         b"Enter output PCX filename:  out.pcx\r\n"
                         b"Do you wish to maintain the aspect ratio (Y/n)? y\r\n"
                         b"Scale by (w)idth or (H)eight? w\r\n"
                         b"Enter output width (in pixels):  100\r\n"
                         b"\r\n"
                         b"PCX size:  640x480...decoding data.\r\n"
                         b"Clipping bitmap...\r\n"
                         b"Clipping from (12,40) to (600,455)\r\n"
                         b"Scaling bitmap...\r\n"
                         b"Encoding bitmap data (dimensions 100x70) to out.pcx.\r\n"
                         b"PCX file saved.\r\n"
                         b"Thank you for using Quarvel v1.0\r\n")
        self.assert_saved(term, 100, 70)

    def test_answer_forms(self):
        cases = [
            ("N: both sides typed", [(ASPECT, *key(b"N")), (WIDTH, *line(b"100")),
                                     (HEIGHT_AFTER_WIDTH, *line(b"50"))], 100, 50),
            ("Enter keeps the aspect, then W", [(ASPECT, *ENTER), (SIDE, *key(b"W")),
                                                (WIDTH, *line(b"100"))], 100, 70),
            # 35 / 416 x 589 = 49.55...
            ("Y, then H", [(ASPECT, *key(b"Y")), (SIDE, *key(b"H")), (HEIGHT, *line(b"35"))], 49, 35),
        ]
        for name, answers, width, height in cases:
            with self.subTest(name):
                if os.path.exists(os.path.join(self.dir, "out.pcx")):
                    os.remove(os.path.join(self.dir, "out.pcx"))  # left by the case before
                exchanges = NAMES + answers
                term = self.hold(exchanges)
                expected = screen(b"Welcome to the Quarvel v1.0\n")
                for prompt, _, echo in exchanges:
                    expected += screen(prompt) + echo
                expected += screen(b"\n" + progress(b"%dx%d" % (width, height)) + FAREWELL)
                self.assertEqual(term.screen, expected)
                self.assert_saved(term, width, height)

    def test_both_names_on_one_line(self):
        # The output name was typed with the source name, so its prompt is answered at once.
        exchanges = [(SOURCE, *line(b"drawing.pcx out.pcx")), (OUTPUT, None, b""),
                     (ASPECT, *key(b"y")), (SIDE, *key(b"w")), (WIDTH, *line(b"100"))]
        term = self.hold(exchanges)
        self.assertEqual(term.screen, screen(
            b"Welcome to the Quarvel v1.0\n"
            b"Enter source PCX filename:  drawing.pcx out.pcx\n"
            b"Enter output PCX filename:  Do you wish to maintain the aspect ratio (Y/n)? y\n"
            b"Scale by (w)idth or (H)eight? w\n"
            b"Enter output width (in pixels):  100\n"
            b"\n" + progress(b"100x70") + FAREWELL))
        self.assert_saved(term, 100, 70)

    def test_a_key_of_several_bytes_is_one_answer(self):
        # An arrow sends an escape sequence and a letter beyond ASCII two bytes in UTF-8: either is
        # "any other key" to the first question, and the second question still waits for its own key.
        # Ctrl-Z where no shell can stop the program answers nothing: the key after it does.
        for name, typed in (("Up arrow", b"\x1b[A"), ("e acute", "é".encode()), ("Ctrl-Z, then y", b"\x1a")):
            with self.subTest(name):
                if os.path.exists(os.path.join(self.dir, "out.pcx")):
                    os.remove(os.path.join(self.dir, "out.pcx"))
                then = [(b"\x1a", *key(b"y"))] if typed == b"\x1a" else []
                term = self.hold(NAMES + [(ASPECT, typed, b"")] + then + [(SIDE, *key(b"w")), (WIDTH, *line(b"100"))])
                self.assertIn(screen(progress(b"100x70") + FAREWELL), term.screen)
                self.assertEqual(term.settings_after, term.settings_before)
                self.assert_saved(term, 100, 70)

    def test_ctrl_d_at_a_key_ends_the_input(self):
        term = self.hold(NAMES + [(ASPECT, b"\x04", b"")])
        self.assertEqual(term.process.returncode, 1)
        self.assertTrue(term.screen.endswith(screen(b"\nThe input ended before the question was answered.\n"
                                                    + FAREWELL)), term.screen)
        self.assertEqual(os.listdir(self.dir), ["drawing.pcx"])

    def test_ctrl_c_ends_the_program_and_restores_the_terminal(self):
        # At a key the program restores the terminal and moves to a new line before the signal ends
        # it; at a line read the terminal is in its usual mode. Either way the program dies of the
        # signal, so that a shell loop around it stops.
        cases = [
            ("at the aspect-ratio key", NAMES + [(ASPECT, None, b"")], b"\r\n"),
            ("at the width-or-height key", NAMES + [(ASPECT, *key(b"y")), (SIDE, None, b"")], b"\r\n"),
            ("at the width line", NAMES + [(ASPECT, *key(b"y")), (SIDE, *key(b"w")), (WIDTH, None, b"")],
             b"^C"),
        ]
        for name, exchanges, screen_end in cases:
            with self.subTest(name):
                term = self.hold(exchanges, last_keys=b"\x03")
                lflag, iflag = term.settings_after[3], term.settings_after[0]
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO and iflag & termios.ICRNL)
                self.assertEqual(term.settings_after, term.settings_before)
                self.assertNotIn(b"Thank you", term.screen)
                self.assertEqual(os.listdir(self.dir), ["drawing.pcx"])
                self.assertEqual(term.process.returncode, -signal.SIGINT, term.screen)
                self.assertTrue(term.screen.endswith(screen_end), term.screen)


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError as e:
        support.skip_script(f"no pseudo-terminals here ({e})")
    unittest.main(argv=[__file__])
