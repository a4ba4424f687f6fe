"""Batches under limits on descriptors (ulimit -n) and on address space (ulimit -v). A reduction that
fails for want of descriptors or memory while others run is tried again at the end, alone, so that a
batch under a limit gives what one job at a time gives under that limit: the same lines, the same
status and the same outputs, byte for byte.

    limits_test.py PROGRAM SAMPLE

SAMPLE is the 640x480 drawing whose ink spans columns 12..600 and rows 40..455. Under the sanitizers
(QUARVEL_SANITIZED=1) the tests skip: the sanitizers' own reservations and files don't fit such
limits.
"""

import os
import resource
import shutil
import subprocess
import unittest

import support

PROGRAM = SAMPLE = None
SANITIZED = os.environ.get("QUARVEL_SANITIZED") == "1"
MB = 2**20


def limited(*limits):
    """A preexec_fn that sets each (resource, value) as both the soft and the hard limit."""
    def apply():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
    return apply


class Limits(support.ScratchTest):
    def setUp(self):
        if SANITIZED:
            self.skipTest("the sanitizers need more address space and descriptors than the limits leave")
        super().setUp()
        with open(SAMPLE, "rb") as f:
            self.sample = f.read()
        os.mkdir(self.path("src"))
        self.runs = 0

    def sources(self, count, scales):
        """`count` source files in src/, drawn from the sample at each (kx, ky) scale in turn."""
        drawings = [support.enlarged(self.sample, kx, ky) for kx, ky in scales]
        names = []
        for i in range(count):
            names.append(os.path.join("src", f"d{i:04}.pcx"))
            with open(self.path(names[-1]), "wb") as f:
                f.write(drawings[i % len(drawings)])
        return names

    def batch(self, jobs, args, limit):
        """Status, lines, errors and the outputs' digests of a batch into a fresh directory under the
        limit; the directory's name is left out of the lines, so that runs compare."""
        self.runs += 1
        out_dir = f"out{self.runs}"
        os.mkdir(self.path(out_dir))
        done = subprocess.run([PROGRAM, "--jobs", str(jobs), "-d", out_dir, *args], cwd=self.dir,
                              stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=limited(limit),
                              timeout=support.HANG_LIMIT)
        result = (done.returncode, done.stdout.decode().replace(out_dir + "/", "OUT/"),
                  done.stderr.decode().replace(out_dir + "/", "OUT/"), support.listing(self.path(out_dir)))
        shutil.rmtree(self.path(out_dir))
        return result

    def assert_as_one_job(self, jobs, args, limit, status):
        one_job = self.batch(1, args, limit)
        self.assertEqual(one_job[0], status, one_job[2])
        several = self.batch(jobs, args, limit)
        def summary(result):  # the status, the count and the first errors, for a short message
            status, out, err, _ = result
            return status, out.splitlines()[-1:], err.splitlines()[:3]
        self.assertEqual(summary(several), summary(one_job))
        self.assertEqual(several, one_job)
        self.assertEqual(support.temporaries(self.dir), [])

    def test_threads_bounded_by_the_processors_the_run_may_use(self):
        # On one processor, --threads and --jobs take one and say so under -v.
        taskset = shutil.which("taskset")
        if taskset is None:
            self.skipTest("taskset is not installed")
        shutil.copy(SAMPLE, self.path("d.pcx"))
        os.mkdir(self.path("out"))
        for args, note in ((["d.pcx", "o.pcx", "--threads", "5000"], "--threads 5000"),
                           (["-d", "out", "d.pcx", "--jobs", "5000"], "--jobs 5000")):
            with self.subTest(args=args):
                done = subprocess.run([taskset, "-c", "0", PROGRAM, "--width", "100", "-v", *args], cwd=self.dir,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=support.HANG_LIMIT)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                self.assertEqual(done.stdout.decode().splitlines()[0],
                                 f"{note} is more than the 1 processor this run may use: 1 taken.")

    def test_a_descriptor_limit(self):
        # 64 jobs, each holding two descriptors while it writes (the output's directory and the
        # output) and one before (the source), need far more than the 21 left beside the standard
        # three. Sources that fail for reasons of their own fail once, in their place.
        names = self.sources(400, [(1, 1), (1, 2), (2, 1), (2, 2)])
        bad, missing = os.path.join("src", "bad.pcx"), os.path.join("src", "missing.pcx")
        with open(self.path(bad), "wb") as f:
            f.write(self.sample[:5000])
        cases = [
            ("every source whole", names, 0),
            ("a damaged and a missing source among them",
             names[:100] + [bad] + names[100:300] + [missing] + names[300:], 1),
        ]
        for name, sources, status in cases:
            with self.subTest(name):
                self.assert_as_one_job(64, ["--width", "100", *sources], (resource.RLIMIT_NOFILE, 24),
                                       status)

    def least_address_space(self, args):
        """The smallest limit on address space, to a megabyte, under which a batch of one job at a time
        writes every output."""
        def enough(limit):
            return self.batch(1, args, (resource.RLIMIT_AS, limit))[0] == 0
        low, high = 0, 8 * MB
        while not enough(high):
            low, high = high, 2 * high
            self.assertLess(high, 4096 * MB, "no limit is enough")
        while high - low > MB:
            middle = (low + high) // 2
            low, high = (low, middle) if enough(middle) else (middle, high)
        return high

    def test_an_address_space_limit(self):
        # Fifteen large drawings, reduced to results of 15 to 21 MB each. The limit is set above what
        # one job at a time needs by less than one reduction needs: one at a time fits, two at once
        # never do.
        names = self.sources(15, [(10, 10), (10, 11), (11, 10), (11, 11), (12, 10), (10, 12), (12, 11)])
        args = ["--width", "5000", *names]
        base = self.least_address_space(["--width", "10", SAMPLE])
        least = self.least_address_space(args)
        reduction = least - base
        self.assertGreater(reduction, 8 * MB, "the reductions need too little memory for the limit to matter")
        for share in (0.25, 0.5, 0.75):
            with self.subTest(f"{share} of a reduction to spare"):
                limit = least + int(share * reduction)
                self.assert_as_one_job(8, args, (resource.RLIMIT_AS, limit), 0)


if __name__ == "__main__":
    PROGRAM, SAMPLE = support.arguments("PROGRAM", "SAMPLE")
    unittest.main(argv=[__file__])
