"""The figures the bench measures: for each, the commands it times (each
with the check of what it must count) and the targets it is held to."""

from dataclasses import dataclass
import os
from typing import Dict, Optional

import checks
import trees
from measure import Job

# The figures in the order they are printed; each needs the trees named.
FIGURE_TREES = {
    "usr": ["usr"],
    "usr-two-cores": ["usr"],
    "usr-one-core": ["usr"],
    "usr-cold": ["usr"],
    "wide": ["wide"],
    "txt": ["wide"],
    "two-cores": ["wide"],
    "one-core": ["wide"],
    "million": ["million"],
    "million-one-core": ["million"],
    "huge": ["huge"],
    "huge-one-core": ["huge"],
    "slow": ["slow"],
    "slow-two-cores": ["slow"],
    "slow-one-core": ["slow"],
    "deep-small": ["deep", "small"],
    "tiny": ["tiny"],
    "fatal": ["fatal"],
    "memory": ["wide", "deep", "small"],
    "strace": ["wide", "deep", "small"],
}
# Trees the bench reads as the machine has them and never builds.
LIVE_TREES = {"usr": "/usr"}
TIMED_FIGURES = ["usr", "usr-two-cores", "usr-one-core", "wide", "txt", "two-cores", "one-core", "million",
                 "million-one-core", "huge", "huge-one-core", "slow", "slow-two-cores", "slow-one-core", "deep-small",
                 "tiny", "fatal"]
# The figures through the slow file system, whose calls it counts.
SLOW_FIGURES = ["slow", "slow-two-cores", "slow-one-core"]
# The figures where the walk waits on the file system: `--only waits` runs
# them on their own, a quick look at how the calls in flight follow it.
WAITING_FIGURES = SLOW_FIGURES + ["usr-cold"]
# Timed in rounds of their own, after the others: the page cache they drop
# before each run would leave the next warm run cold.
COLD_FIGURES = ["usr-cold"]
DROP_CACHES = "/proc/sys/vm/drop_caches"


@dataclass
class Context:
    filtally: str
    floor: str  # the floor walker (bench/floor.c)
    baseline: Optional[str]  # today's binary, None when it could not be built
    roots: Dict[str, str]  # tree -> its directory
    cores: Dict[str, str]  # "all", "two", "one" -> a taskset list
    expect: checks.Expectations
    mountpoint: Optional[str] = None  # the slow tree served slowly, None without FUSE
    tiny_repeat: int = 30  # runs of 2 ms each round: enough for a median that holds to 1%


def filtally_job(ctx, figure, tree, cores="all", mask="*.*", tool="filtally", binary=None, cwd=None):
    root = ctx.roots[tree]
    return Job(figure, tool, [binary or ctx.filtally, "C:\\", mask, "/S"], cwd or root, ctx.cores[cores],
               checks.filtally_check(ctx.expect, root, mask))


def du_job(ctx, figure, tree, cores="all", cwd=None):
    root = ctx.roots[tree]
    return Job(figure, "du", ["du", "-s", "--apparent-size", "-b", "."], cwd or root, ctx.cores[cores],
               checks.du_check(ctx.expect, root))


def gdu_job(ctx, figure, tree, cores="all", cwd=None):
    # -n -p: no interface, no progress; -s -a --no-prefix only change what it
    # prints (one total of apparent sizes in bytes), not what it reads.
    root = ctx.roots[tree]
    return Job(figure, "gdu", ["gdu", "-n", "-p", "-s", "-a", "--no-prefix", "."], cwd or root, ctx.cores[cores],
               checks.gdu_check(ctx.expect, root))


def find_job(ctx, figure, tree, cores="all"):
    root = ctx.roots[tree]
    return Job(figure, "find", ["find", ".", "-type", "f", "-iname", "*.txt", "-printf", "%s\n"], root,
               ctx.cores[cores], checks.find_check(ctx.expect, root))


def floor_job(ctx, figure, tree, cores="all", cwd=None, start=None, threads=None):
    """The floor walker from `start` (the tree's root by default), on as many
    threads as `cores` has cores unless told."""
    root = start or ctx.roots[tree]
    threads = threads or len(ctx.cores[cores].split(","))
    return Job(figure, "floor", [ctx.floor, str(threads), "."], cwd or root, ctx.cores[cores],
               checks.floor_check(ctx.expect, root))


PEER_JOBS = {"filtally": filtally_job, "du": du_job, "gdu": gdu_job, "floor": floor_job}


def peers(ctx, figure, tree, cores="all", cwd=None, tools=("filtally", "du", "gdu", "floor")):
    return [PEER_JOBS[tool](ctx, figure, tree, cores, cwd=cwd) for tool in tools]


def drop_caches():
    """Writes out and drops the page cache, dentries and inodes (root only)."""
    os.sync()
    with open(DROP_CACHES, "w") as control:
        control.write("3\n")


def cold_jobs(ctx):
    """filtally, gdu and the floor walker on /usr, each from a cold cache (du
    would take seconds a run, and is held to nothing cold); the floor walker
    on as many threads as filtally takes at most, as the walk waits on the
    disk."""
    jobs = peers(ctx, "usr-cold", "usr", tools=("filtally", "gdu")) + [
        floor_job(ctx, "usr-cold", "usr", threads=WAITING_FLOOR_THREADS)]
    for job in jobs:
        job.before = drop_caches
    return jobs


def tiny_jobs(ctx):
    if ctx.baseline is None:
        return []
    jobs = [filtally_job(ctx, "tiny", "tiny"), filtally_job(ctx, "tiny", "tiny", tool="today", binary=ctx.baseline),
            floor_job(ctx, "tiny", "tiny")]
    for job in jobs:
        job.repeat = ctx.tiny_repeat
    return jobs


def fatal_jobs(ctx):
    """The walk that ends on the path-too-long screen, and a whole walk of
    the big subtree it never reaches."""
    root = ctx.roots["fatal"]
    fan_out, start = trees.fatal_fan_out(root)
    fatal = Job("fatal", "fatal end", [ctx.filtally, "C:\\", "*.*", "/S"], root, ctx.cores["all"],
                checks.fatal_check)
    whole = Job("fatal", "whole walk", [ctx.filtally, start, "*.*", "/S"], root, ctx.cores["all"],
                checks.filtally_check(ctx.expect, fan_out, "*.*"))
    return [fatal, whole, floor_job(ctx, "fatal", "fatal", start=fan_out)]


ONE_CORE_TOOLS = ("filtally", "du", "floor")  # gdu on one core takes long and is held to nothing
WAITING_FLOOR_THREADS = 64  # the most workers filtally takes where it waits on the file system


def slow_jobs(ctx, figure="slow", cores="all"):
    """The peers through the slow mount (on fewer cores than all, filtally
    alone, as du and gdu take seconds there); the floor walker on more
    threads than cores, as a walk that waits on the file system needs."""
    tools = ("filtally", "du", "gdu") if cores == "all" else ("filtally",)
    return peers(ctx, figure, "slow", cores, cwd=ctx.mountpoint, tools=tools) + [
        floor_job(ctx, figure, "slow", cores, cwd=ctx.mountpoint, threads=WAITING_FLOOR_THREADS)]


def jobs_of(figure, ctx):
    """The commands `figure` times."""
    if figure == "usr":
        return peers(ctx, "usr", "usr")
    if figure == "usr-two-cores":
        return peers(ctx, "usr-two-cores", "usr", "two")
    if figure == "usr-one-core":
        return peers(ctx, "usr-one-core", "usr", "one", tools=ONE_CORE_TOOLS)
    if figure == "usr-cold":
        return cold_jobs(ctx)
    if figure == "wide":
        return peers(ctx, "wide", "wide")
    if figure == "txt":
        return [filtally_job(ctx, "txt", "wide", mask="*.TXT"), find_job(ctx, "txt", "wide"),
                floor_job(ctx, "txt", "wide")]
    if figure == "two-cores":
        return peers(ctx, "two-cores", "wide", "two")
    if figure == "one-core":
        return peers(ctx, "one-core", "wide", "one")
    if figure == "million":
        return peers(ctx, "million", "million")
    if figure == "million-one-core":
        return peers(ctx, "million-one-core", "million", "one", tools=ONE_CORE_TOOLS)
    if figure == "huge":
        return peers(ctx, "huge", "huge")
    if figure == "huge-one-core":
        return peers(ctx, "huge-one-core", "huge", "one", tools=ONE_CORE_TOOLS)
    if figure == "slow":
        return slow_jobs(ctx) if ctx.mountpoint else []
    if figure == "slow-two-cores":
        return slow_jobs(ctx, figure, "two") if ctx.mountpoint else []
    if figure == "slow-one-core":
        return slow_jobs(ctx, figure, "one") if ctx.mountpoint else []
    if figure == "deep-small":
        return [job for tree in ("deep", "small") for job in peers(ctx, tree, tree) +
                [filtally_job(ctx, tree, tree, mask="*.TXT", tool="filtally TXT"), find_job(ctx, tree, tree)]]
    if figure == "tiny":
        return tiny_jobs(ctx)
    if figure == "fatal":
        return fatal_jobs(ctx)
    return []


@dataclass
class Target:
    label: str
    figure: str  # the --only name
    job_figure: str  # the figure its jobs carry
    ours: str
    theirs: str
    measure: str  # "wall" or "cpu"
    limit: float


TARGETS = [
    Target("/usr, all cores: wall / gdu's", "usr", "usr", "filtally", "gdu", "wall", 0.50),
    Target("/usr, all cores: wall / the floor walker's", "usr", "usr", "filtally", "floor", "wall", 2.50),
    Target("/usr, all cores: CPU / the floor walker's CPU", "usr", "usr", "filtally", "floor", "cpu", 1.45),
    Target("/usr, two cores: wall / the floor walker's", "usr-two-cores", "usr-two-cores", "filtally", "floor",
           "wall", 1.35),
    Target("/usr, one core: wall / du's", "usr-one-core", "usr-one-core", "filtally", "du", "wall", 1.05),
    Target("/usr, cold cache: wall / gdu's", "usr-cold", "usr-cold", "filtally", "gdu", "wall", 0.80),
    Target("/usr, cold cache: wall / floor's, 64 threads", "usr-cold", "usr-cold", "filtally", "floor", "wall", 1.15),
    Target("wide *.* /S, all cores: wall / gdu's wall", "wide", "wide", "filtally", "gdu", "wall", 0.60),
    Target("wide *.* /S, all cores: CPU / the floor walker's CPU", "wide", "wide", "filtally", "floor", "cpu", 1.45),
    Target("wide *.TXT /S: wall / find's", "txt", "txt", "filtally", "find", "wall", 0.50),
    Target("wide, two cores: wall / the floor walker's", "two-cores", "two-cores", "filtally", "floor", "wall", 1.35),
    Target("wide, one core: wall / du's", "one-core", "one-core", "filtally", "du", "wall", 1.05),
    Target("1,000,000 files: wall / gdu's", "million", "million", "filtally", "gdu", "wall", 1.00),
    Target("1,000,000 files, one core: wall / du's", "million-one-core", "million-one-core", "filtally", "du",
           "wall", 1.20),
    Target("1,000,000-entry directory: wall / du's", "huge", "huge", "filtally", "du", "wall", 0.30),
    Target("1,000,000-entry directory, one core: wall / du's", "huge-one-core", "huge-one-core", "filtally", "du",
           "wall", 1.10),
    Target("slow file system: wall / gdu's", "slow", "slow", "filtally", "gdu", "wall", 0.80),
    Target("slow file system: wall / floor's, 64 threads", "slow", "slow", "filtally", "floor", "wall", 1.30),
    Target("slow fs, two cores: wall / floor's, 64 threads", "slow-two-cores", "slow-two-cores", "filtally", "floor",
           "wall", 1.30),
    Target("slow fs, one core: wall / floor's, 64 threads", "slow-one-core", "slow-one-core", "filtally", "floor",
           "wall", 1.30),
    Target("deep tree, all cores: wall / du's", "deep-small", "deep", "filtally", "du", "wall", 0.80),
    Target("small-directory tree, all cores: wall / du's", "deep-small", "small", "filtally", "du", "wall", 0.80),
    Target("a tree of 10 files: wall / today's", "tiny", "tiny", "filtally", "today", "wall", 1.02),
    Target("fatal end: wall / a whole walk's", "fatal", "fatal", "fatal end", "whole walk", "wall", 0.20),
]
# Peak RSS of filtally, in KB, on the tree of each figure that has a limit.
RSS_LIMITS_KB = {"million": 32 * 1024, "huge": 80 * 1024}
RSS_LABELS = {"million": "1,000,000 files: peak RSS", "huge": "1,000,000-entry directory: peak RSS"}
