"""The figures the bench measures: for each, the commands it times (each
with the check of what it must count) and the targets it is held to."""

from dataclasses import dataclass
from typing import Dict, Optional

import checks
import trees
from measure import Job

# The figures in the order they are printed; each needs the trees named.
FIGURE_TREES = {
    "wide": ["wide"],
    "txt": ["wide"],
    "two-cores": ["wide"],
    "one-core": ["wide"],
    "million": ["million"],
    "slow": ["slow"],
    "deep-small": ["deep", "small"],
    "tiny": ["tiny"],
    "fatal": ["fatal"],
    "memory": ["wide", "deep", "small"],
    "strace": ["wide", "deep", "small"],
}
TIMED_FIGURES = ["wide", "txt", "two-cores", "one-core", "million", "slow", "deep-small", "tiny", "fatal"]


@dataclass
class Context:
    filtally: str
    baseline: Optional[str]  # today's binary, None when it could not be built
    roots: Dict[str, str]  # tree -> its directory
    cores: Dict[str, str]  # "all", "two", "one" -> a taskset list
    expect: checks.Expectations
    mountpoint: Optional[str] = None  # the slow tree served slowly, None without FUSE
    tiny_repeat: int = 30  # runs of 2 ms each round: enough for a median that holds to 1%


def filtally_job(ctx, figure, tree, cores="all", mask="*.*", tool="filtally", binary=None, cwd=None):
    root = ctx.roots[tree]
    return Job(figure, tool, [binary or ctx.filtally, "C:\\", mask, "/S"], cwd or root, ctx.cores[cores],
               checks.filtally_check(ctx.expect.rules(root, mask)))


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


def peers(ctx, figure, tree, cores="all", cwd=None):
    return [filtally_job(ctx, figure, tree, cores, cwd=cwd), du_job(ctx, figure, tree, cores, cwd),
            gdu_job(ctx, figure, tree, cores, cwd)]


def tiny_jobs(ctx):
    if ctx.baseline is None:
        return []
    jobs = [filtally_job(ctx, "tiny", "tiny"), filtally_job(ctx, "tiny", "tiny", tool="today", binary=ctx.baseline)]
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
                checks.filtally_check(ctx.expect.rules(fan_out, "*.*")))
    return [fatal, whole]


def jobs_of(figure, ctx):
    """The commands `figure` times."""
    if figure == "wide":
        return peers(ctx, "wide", "wide")
    if figure == "txt":
        return [filtally_job(ctx, "txt", "wide", mask="*.TXT"), find_job(ctx, "txt", "wide")]
    if figure == "two-cores":
        return peers(ctx, "two-cores", "wide", "two")
    if figure == "one-core":
        return peers(ctx, "one-core", "wide", "one")
    if figure == "million":
        return peers(ctx, "million", "million")
    if figure == "slow":
        return peers(ctx, "slow", "slow", cwd=ctx.mountpoint) if ctx.mountpoint else []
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
    Target("wide *.* /S, all cores: wall / gdu's wall", "wide", "wide", "filtally", "gdu", "wall", 0.60),
    Target("wide *.* /S, all cores: CPU / du's CPU", "wide", "wide", "filtally", "du", "cpu", 1.30),
    Target("wide *.TXT /S: wall / find's", "txt", "txt", "filtally", "find", "wall", 0.50),
    Target("wide, two cores: wall / du's", "two-cores", "two-cores", "filtally", "du", "wall", 0.60),
    Target("wide, one core: wall / du's", "one-core", "one-core", "filtally", "du", "wall", 1.05),
    Target("1,000,000 files: wall / gdu's", "million", "million", "filtally", "gdu", "wall", 1.00),
    Target("slow file system: wall / gdu's", "slow", "slow", "filtally", "gdu", "wall", 0.80),
    Target("deep tree, all cores: wall / du's", "deep-small", "deep", "filtally", "du", "wall", 0.80),
    Target("small-directory tree, all cores: wall / du's", "deep-small", "small", "filtally", "du", "wall", 0.80),
    Target("a tree of 10 files: wall / today's", "tiny", "tiny", "filtally", "today", "wall", 1.02),
    Target("fatal end: wall / a whole walk's", "fatal", "fatal", "fatal end", "whole walk", "wall", 0.20),
]
RSS_LIMIT_KB = 32 * 1024
