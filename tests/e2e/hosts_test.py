"""The README's GNU parallel command, run across two hosts for real: an sshd of the test's own, with
its own configuration, host key and authorized key in a scratch directory, listens on a free port of
127.0.0.1 and of 127.0.0.2 (alpha and beta, loopback only); the outputs match a local batch's, and
each host ran some of the jobs. sshd's privilege separation directory is made in a mount namespace
of its own, so nothing of the system (/etc/ssh, /run, its ssh service) is touched, and sshd is
stopped by its process id. Skipped, saying why, where sshd or parallel can't run.

    hosts_test.py PROGRAM README SAMPLE
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import support

PROGRAM = README = SAMPLE = None


def readme_command():
    """The parallel command of the README's example, its continued lines joined."""
    with open(README) as f:
        text = f.read()
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        if "parallel --sshlogin" in block:
            return block.replace("\\\n", " ").strip()
    raise AssertionError("the README shows no parallel command")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AcrossHosts(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        missing = [tool for tool in ("sshd", "ssh", "ssh-keygen", "parallel", "unshare")
                   if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}")]
        if missing:
            # CI installs them for this test.
            if os.environ.get("CI") == "true":
                self.fail(f"not installed, and CI is meant to have them: {', '.join(missing)}")
            self.skipTest(f"not installed: {', '.join(missing)}")
        if os.geteuid() != 0:
            self.skipTest("sshd needs root for its privilege separation directory")
        self.dir = tempfile.mkdtemp(prefix="quarvel-hosts-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def start_sshd(self):
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path(key)], check=True)
        shutil.copy(self.path("user_key.pub"), self.path("authorized_keys"))
        os.mkdir(self.path("bin"))
        os.symlink(PROGRAM, self.path("bin", "quarvel"))
        port = free_port()
        with open(self.path("sshd_config"), "w") as f:
            f.write(f"Port {port}\nListenAddress 127.0.0.1\nListenAddress 127.0.0.2\n"
                    f"HostKey {self.path('host_key')}\nAuthorizedKeysFile {self.path('authorized_keys')}\n"
                    f"PidFile {self.path('sshd.pid')}\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                    "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n"
                    "MaxStartups 200\nMaxSessions 200\n"
                    f"SetEnv PATH={self.path('bin')}:/usr/bin:/bin\n")
        with open(self.path("ssh_config"), "w") as f:
            f.write("Host alpha\n  HostName 127.0.0.1\nHost beta\n  HostName 127.0.0.2\n"
                    f"Host alpha beta\n  Port {port}\n  User root\n  IdentityFile {self.path('user_key')}\n"
                    "  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
                    f"  UserKnownHostsFile {self.path('known_hosts')}\n  BatchMode yes\n  LogLevel ERROR\n")
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        # The namespace's own /run holds the directory sshd insists on; the shell becomes sshd.
        self.sshd = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec "$0" -D -f "$1" -E "$2"',
             sshd, self.path("sshd_config"), self.path("sshd.log")])
        self.addCleanup(self.stop_sshd)
        for _ in range(100):
            reached = [subprocess.run(["ssh", "-F", self.path("ssh_config"), host, "true"], capture_output=True,
                                      timeout=support.HANG_LIMIT).returncode == 0 for host in ("alpha", "beta")]
            if all(reached):
                return
            if self.sshd.poll() is not None:
                break
            time.sleep(0.1)
        with open(self.path("sshd.log")) as f:
            self.skipTest("sshd can't start here: " + f.read().strip().replace("\n", "; "))

    def stop_sshd(self):
        if self.sshd.poll() is None:
            os.kill(self.sshd.pid, signal.SIGTERM)
            self.sshd.wait(timeout=support.HANG_LIMIT)

    def test_the_readme_command_across_two_hosts(self):
        self.start_sshd()
        os.mkdir(self.path("scans"))
        os.mkdir(self.path("small"))
        # Enough files that every host gets some, in sizes that differ.
        for k in range(48):
            with open(SAMPLE, "rb") as f:
                sample = f.read()
            with open(self.path("scans", f"d{k:02}.pcx"), "wb") as f:
                f.write(sample if k % 3 else support.enlarged(sample, 2, 2))
        environment = dict(os.environ, PARALLEL_SSH=f"ssh -F {self.path('ssh_config')}",
                           PARALLEL_HOME=self.path("parallel-home"), PATH=f"{self.path('bin')}:{os.environ['PATH']}")
        os.mkdir(self.path("parallel-home"))
        open(self.path("parallel-home", "will-cite"), "w").close()
        done = subprocess.run(["bash", "-c", readme_command()], cwd=self.dir, env=environment, capture_output=True,
                              timeout=10 * support.HANG_LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Nothing from the program or parallel; a remote shell's start-up files may say things of
        # their own, which are not this test's.
        said = [line for line in done.stderr.decode().splitlines() if re.search(r"quarvel|scans/|parallel:", line)]
        self.assertEqual(said, [])
        sources = sorted(os.listdir(self.path("scans")))
        os.mkdir(self.path("scans", "local"))
        local = subprocess.run([PROGRAM, "--height", "48", "-d", "local", *sources],
                               cwd=self.path("scans"), capture_output=True, timeout=support.HANG_LIMIT)
        self.assertEqual(local.returncode, 0, local.stderr)
        self.assertEqual(support.listing(self.path("small")), support.listing(self.path("scans", "local")))
        with open(self.path("reduce.log")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[1:]]
        self.assertEqual(len(rows), 48)
        self.assertEqual({row[6] for row in rows}, {"0"})  # every run's exit status
        self.assertEqual({row[1] for row in rows}, {":", "alpha", "beta"})


if __name__ == "__main__":
    PROGRAM, README, SAMPLE = support.arguments("PROGRAM", "README", "SAMPLE")
    unittest.main(argv=[__file__])
