"""Mounts the slow file system (slowfs.c) over a tree and takes it down
again, whatever happens in between."""

import os
import shutil
import signal
import subprocess
import time


class MountFailed(Exception):
    pass


class SlowMount:
    """`with SlowMount(...) as mount:` serves `source` at `mountpoint`
    through `program`, sleeping `delay_us` in each metadata call. Raises
    MountFailed with the reason when it cannot be mounted."""

    def __init__(self, program, source, mountpoint, delay_us):
        self.program = program
        self.source = source
        self.mountpoint = mountpoint
        self.delay_us = delay_us
        self.stats_path = mountpoint + ".stats"
        self.log_path = mountpoint + ".log"
        self.process = None

    def __enter__(self):
        if not self.program or not os.access(self.program, os.X_OK):
            raise MountFailed("the slow file system was not built (libfuse3 missing?)")
        if not os.path.exists("/dev/fuse"):
            raise MountFailed("this machine has no /dev/fuse")
        if shutil.which("fusermount3") is None:
            raise MountFailed("fusermount3 is not installed")
        os.makedirs(self.mountpoint, exist_ok=True)
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [self.program, "--delay-us", str(self.delay_us), "--stats", self.stats_path, self.source,
                 self.mountpoint], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 10
        while not os.path.ismount(self.mountpoint):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self._stop()
                with open(self.log_path) as log:
                    raise MountFailed("mount failed: " + (" ".join(log.read().split()) or "no message"))
            time.sleep(0.02)
        return self

    def __exit__(self, *_):
        self._stop()

    def _stop(self):
        """Unmounts and waits for the server to end; ends it by its id when
        it does not end by itself."""
        if self.process is None:
            return
        # A mount still busy (a tool ending) is retried, the last time lazily.
        for attempt in range(20):
            if not os.path.ismount(self.mountpoint):
                break
            lazily = ["-z"] if attempt == 19 else []
            subprocess.run(["fusermount3", "-u"] + lazily + [self.mountpoint], stderr=subprocess.DEVNULL)
            time.sleep(0.1)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def calls(self):
        """The server's calls since the last call of calls(): a dict of
        getattr, opendir, readdir and peak_in_flight."""
        lines = self._stats_lines()
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while len(self._stats_lines()) == len(lines) and time.monotonic() < deadline:
            time.sleep(0.01)
        fields = (self._stats_lines()[len(lines):] or ["missing 0"])[0].split()
        return {name: int(value) for name, value in zip(fields[::2], fields[1::2])}

    def _stats_lines(self):
        try:
            with open(self.stats_path) as stats:
                return [line for line in stats if line.endswith("\n")]
        except FileNotFoundError:
            return []

