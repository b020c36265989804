"""Runs the tools the bench compares: one run with its wall and processor
time, rounds of runs interleaved with their medians, the ratio of two jobs'
runs side by side, and peak memory."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple


@dataclass
class Sample:
    wall: float  # seconds
    cpu: float  # user + system seconds of the child
    output: str


def run(argv, cwd, cpus=None):
    """Runs `argv` in `cwd`, pinned to the cores `cpus` (a taskset list) when
    given; its Sample. Ends the bench when the command fails."""
    if cpus is not None:
        argv = ["taskset", "-c", cpus] + list(argv)
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    try:
        output = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
    except BaseException:  # the bench is ending: so does the command
        child.kill()
        child.wait()
        raise
    wall = time.perf_counter() - start
    child.stdout.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed in {cwd} with status {os.waitstatus_to_exitcode(status)}")
    return Sample(wall, usage.ru_utime + usage.ru_stime, output.decode("latin-1"))


@dataclass
class Job:
    """One command a figure times. `check` takes its output and gives
    (good, what it counted) so that every timed run is checked too."""
    figure: str
    tool: str
    argv: List[str]
    cwd: str
    cpus: str
    check: Callable[[str], Tuple[bool, str]]
    repeat: int = 1  # runs in each round, for commands that take a millisecond
    before: Optional[Callable[[], None]] = None  # called before each run, untimed (to drop the page cache)

    @property
    def key(self):
        return self.figure, self.tool


def checked_run(job):
    if job.before:
        job.before()
    sample = run(job.argv, job.cwd, job.cpus)
    good, counted = job.check(sample.output)
    if not good:
        sys.exit(f"{job.figure} / {job.tool} counted wrongly in a timed run: {counted}")
    return sample


@dataclass
class Timing:
    """A job's runs over the rounds: their medians, and each run's (wall,
    processor time) in the order they ran."""
    wall: float
    cpu: float
    runs: int
    samples: List[Tuple[float, float]]


def ratio_of_runs(ours, theirs, index):
    """The median of the ratios of two jobs' runs taken in pairs, the i-th of
    one with the i-th of the other (which ran in the same round, next to each
    other where both are of one figure), of wall time (`index` 0) or
    processor time (1): the machine's speed drifts from one minute to the
    next on a shared machine, which a ratio of each job's median takes in and
    a ratio of neighbours leaves out. The ratio of their medians where they
    did not run as often."""
    if len(ours.samples) != len(theirs.samples):
        return (ours.wall, ours.cpu)[index] / (theirs.wall, theirs.cpu)[index]
    return statistics.median(a[index] / b[index] for a, b in zip(ours.samples, theirs.samples))


def round_order(jobs):
    """One round: every job, repeated ones spread out by turns with their
    peers, every other turn backwards, so that neither side of a ratio is
    always the one that runs first."""
    order = []
    for turn in range(max(job.repeat for job in jobs)):
        this_turn = [job for job in jobs if job.repeat > turn]
        order += this_turn[::-1] if turn % 2 else this_turn
    return order


def time_rounds(jobs, rounds, progress=None):
    """{job key: Timing} over `rounds` rounds, all jobs interleaved and their
    order turned each round."""
    order = round_order(jobs)
    samples = {}
    for round_number in range(rounds):
        shift = round_number * len(order) // rounds
        for job in order[shift:] + order[:shift]:
            samples.setdefault(job.key, []).append(checked_run(job))
        if progress:
            progress(round_number + 1)
    return {key: Timing(statistics.median(s.wall for s in runs), statistics.median(s.cpu for s in runs), len(runs),
                        [(s.wall, s.cpu) for s in runs])
            for key, runs in samples.items()}


def blocked_threads(pid):
    """How many threads of process `pid` are in uninterruptible sleep (state
    D) now: waiting on the disk."""
    blocked = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        blocked += state == "D"
    return blocked


def peak_blocked(argv, cwd, cpus, every=0.0005):
    """The most threads of `argv`, run once pinned to `cpus`, that were in
    state D at once, sampled every `every` seconds from this process (which
    the pinning leaves free to run elsewhere where there are other cores)."""
    child = subprocess.Popen(["taskset", "-c", cpus] + list(argv), cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        peak = max(peak, blocked_threads(child.pid))
        time.sleep(every)
    return peak


def peak_rss(argv, cwd, cpus, runs=2):
    """The peak resident memory of `argv` in KB, the most of `runs` runs, as
    GNU time reports it (this Python process's own memory at the fork would
    be the floor of the child's rusage)."""
    peak = 0
    with tempfile.NamedTemporaryFile("r") as report:
        for _ in range(runs):
            run(["/usr/bin/time", "-f", "%M", "-o", report.name, "taskset", "-c", cpus] + list(argv), cwd)
            report.seek(0)
            peak = max(peak, int(report.read().split()[-1]))
    return peak


def core_sets():
    """The cores this process may use, as taskset lists: all of them, the
    last two and the last one."""
    cores = sorted(os.sched_getaffinity(0))
    as_list = lambda chosen: ",".join(str(core) for core in chosen)
    return {"all": as_list(cores), "two": as_list(cores[-2:]), "one": as_list(cores[-1:])}
