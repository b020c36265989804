"""Times filtally against du, gdu, find and the bench's floor walker on the
machine's own /usr (warm and, as root, cold) and on the benchmark trees, on
all the cores, two and one, through a slow file system and against an
earlier build of itself; checks what every tool counted; prints each figure
as a ratio beside its target and against the floor walker, then peak memory
and system calls.

Usage: bench.py FILTALLY_BINARY WORK_DIR --floor PROGRAM [--rounds N] [--quick]
       [--trees DIR] [--only FIGURE,...] [--baseline COMMIT] [--slowfs PROGRAM]
       [--delay-us N]
"""

import argparse
import contextlib
import os
import platform
import shutil
import signal
import subprocess
import sys
import time

import baseline
import checks
import dos_reference
import figures
import measure
import slow_mount
import trees

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIR_NODE_BYTES = 128 + 2 * 8  # its path and two links
SYSCALLS = ["getdents64", "openat", "newfstatat", "statx", "fstat", "lstat", "close", "brk", "mmap", "clone3",
            "futex"]
ALL_FIGURES = list(figures.FIGURE_TREES)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("filtally")
    parser.add_argument("work")
    parser.add_argument("--floor", required=True, help="the floor walker's program (bench/floor.c, built by run.sh)")
    parser.add_argument("--rounds", type=int, help="interleaved timed rounds (default 7, 3 with --quick)")
    parser.add_argument("--quick", action="store_true", help="fewer rounds and repeats, for development")
    parser.add_argument("--trees", help="keep the trees in this directory and reuse them on later runs")
    parser.add_argument("--only", help="a comma-separated subset of: " + ", ".join(ALL_FIGURES) +
                        "; waits: " + ", ".join(figures.WAITING_FIGURES))
    parser.add_argument("--baseline", default="1072416", help="the commit whose build is 'today' (default 1072416)")
    parser.add_argument("--slowfs", help="the slow file system's program (bench/slowfs.c, built by run.sh)")
    parser.add_argument("--delay-us", type=int, default=200, help="the slow file system's delay per call")
    args = parser.parse_args()
    args.rounds = args.rounds or (3 if args.quick else 7)
    args.only = args.only.split(",") if args.only else ALL_FIGURES
    if "waits" in args.only:
        args.only = [name for name in args.only if name != "waits"] + figures.WAITING_FIGURES
    unknown = [name for name in args.only if name not in ALL_FIGURES]
    if unknown:
        parser.error(f"unknown figure {', '.join(unknown)}; the figures are {', '.join(ALL_FIGURES)}")
    return args


def ensure_tree(kind, root, keep):
    """Builds the tree `kind` at `root`, or reuses a complete one kept there
    (a tree is built beside its place and moved there once whole)."""
    if keep and os.path.isdir(root):
        print(f"reusing {root}")
        return
    partial = root + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    started = time.perf_counter()
    trees.build(kind, partial)
    os.rename(partial, root)
    print(f"built {kind} in {time.perf_counter() - started:.1f} s", flush=True)


def build_baseline(args, ctx):
    folder = os.path.dirname(os.path.dirname(os.path.abspath(args.filtally))) + "/build-bench-base"
    try:
        ctx.baseline, sha = baseline.build(TOP, args.baseline, folder)
        print(f"today's binary: commit {sha[:12]}, {ctx.baseline}")
    except (baseline.BaselineFailed, OSError) as failure:
        print(f"no build of commit {args.baseline} ({failure}): the tree of 10 files is not timed")


def check_pass(jobs, mount):
    """Runs each job once (which also warms the cache), prints what it
    counted and, through the slow mount, the calls it made. False when any
    count is off."""
    good = True
    calls = {}
    print("\nWhat each tool counted (files / bytes / directories for filtally; ok = as the rules say):")
    for job in jobs:
        if job.figure in figures.SLOW_FIGURES:
            mount.calls()
        sample = measure.run(job.argv, job.cwd, job.cpus)
        if job.figure in figures.SLOW_FIGURES:
            calls[job.key] = mount.calls()
        ok, counted = job.check(sample.output)
        good = good and ok
        print(f"  {job.figure:16} {job.tool:13} {counted}  {'ok' if ok else 'WRONG'}", flush=True)
    return good, calls


def seconds(value):
    return f"{value:.4f}" if value < 0.1 else f"{value:.3f}"


def ratio_cells(ours, theirs, target):
    """(filtally's median, the peer's median, ratio) of `target`'s measure,
    the ratio that of their runs side by side (measure.ratio_of_runs)."""
    index, unit = (0, "s") if target.measure == "wall" else (1, "s CPU")
    ours_median, theirs_median = (ours.wall, theirs.wall) if index == 0 else (ours.cpu, theirs.cpu)
    return (f"{seconds(ours_median)} {unit}", f"{seconds(theirs_median)} {unit}",
            measure.ratio_of_runs(ours, theirs, index))


def floor_cells(ours, floor, target):
    """(the floor walker's, filtally's over it) texts, empty without a floor run."""
    if floor is None:
        return "", ""
    _, floor_text, ratio = ratio_cells(ours, floor, target)
    return floor_text, f"{ratio:.2f}"


def target_rows(selected, medians, peak_rss, skipped):
    """(figure, filtally's, the peer's, ratio, target, verdict, floor's,
    filtally / floor) texts per target."""
    rows = []
    for target in figures.TARGETS:
        if target.figure not in selected:
            continue
        ours = medians.get((target.job_figure, target.ours))
        theirs = medians.get((target.job_figure, target.theirs))
        if ours is None or theirs is None:
            rows.append((target.label, "not measured: " + skipped.get(target.figure, "no runs")) + ("",) * 6)
        else:
            ours_text, theirs_text, ratio = ratio_cells(ours, theirs, target)
            rows.append((target.label, ours_text, f"{target.theirs} {theirs_text}", f"{ratio:.2f}",
                         f"<= {target.limit:.2f}", "met" if ratio <= target.limit else "NOT MET")
                        + floor_cells(ours, medians.get((target.job_figure, "floor")), target))
        limit = figures.RSS_LIMITS_KB.get(target.job_figure)
        if limit and target.job_figure in peak_rss:
            rss = peak_rss[target.job_figure]
            # The budget holds on any number of cores: the higher of the two.
            ours = max(rss["filtally"], rss["filtally, one core"])
            rows.append((figures.RSS_LABELS[target.job_figure], f"{ours / 1024:.1f} MB", "", "",
                         f"<= {limit // 1024} MB", "met" if ours <= limit else "NOT MET",
                         f"{rss['floor'] / 1024:.1f} MB", ""))
    return rows


def print_targets(rows, cores):
    print(f"\nTargets on {len(cores['all'].split(','))} cores (ratio = median of filtally / peer over runs side by side;"
          " times are medians; floor = the floor walker):")
    print(f"  {'figure':50}{'filtally':>13}{'peer':>22}{'ratio':>7}  {'target':10}{'verdict':8}"
          f"{'floor':>15}{'/floor':>7}")
    for label, ours, peer, ratio, target, verdict, floor, over_floor in rows:
        if not target:
            print(f"  {label:50}  {ours}")  # why it was not measured
        else:
            print(f"  {label:50}{ours:>13}{peer:>22}{ratio:>7}  {target:10}{verdict:8}{floor:>15}{over_floor:>7}")


def print_runs(jobs, medians, rounds, cores):
    cold = sorted({job.figure for job in jobs if job.figure in figures.COLD_FIGURES})
    print(f"\nEvery timed command, medians over {rounds} interleaved rounds, warm cache"
          + (f" ({', '.join(cold)}: cold):" if cold else ":"))
    print(f"  {'figure':17}{'tool':13}{'cores':>6}{'wall s':>9}{'CPU s':>9}{'CPU/wall':>9}{'runs':>6}")
    names = {cpus: name for name, cpus in cores.items()}
    for job in jobs:
        timing = medians[job.key]
        wall, cpu, runs = timing.wall, timing.cpu, timing.runs
        print(f"  {job.figure:17}{job.tool:13}{names[job.cpus]:>6}{wall:>9.4f}{cpu:>9.4f}{cpu / wall:>9.2f}{runs:>6}")


def print_slow_calls(calls, delay_us):
    if not calls:
        return
    print(f"\nCalls through the slow file system ({delay_us} us each; a stat is a lookup and a getattr),"
          " one run each:")
    for (figure, tool), counts in calls.items():
        print(f"  {figure:15} {tool:9} getattr {counts.get('getattr', 0):>7}, opendir {counts.get('opendir', 0):>5},"
              f" readdir {counts.get('readdir', 0):>5}, at most {counts.get('peak_in_flight', 0)} in flight")


def print_cold_blocked(jobs):
    """The most threads of each cold job's tool blocked on the disk at once
    (state D), in one run of its own from a cold cache."""
    cold = [job for job in jobs if job.figure in figures.COLD_FIGURES]
    if not cold:
        return
    print("\nThreads blocked on the disk at once (state D, sampled every 0.5 ms), one cold run each:")
    for job in cold:
        job.before()
        print(f"  {job.figure:15} {job.tool:9} at most {measure.peak_blocked(job.argv, job.cwd, job.cpus)} in flight",
              flush=True)


def peak_memory(ctx, figure, tree):
    """Peak RSS in KB of each tool on `tree`, all cores, and of filtally on
    one core, where it reads no listing ahead and packs the listings it
    keeps for the count."""
    peaks = {job.tool: measure.peak_rss(job.argv, job.cwd, job.cpus) for job in figures.peers(ctx, figure, tree)}
    one_core = figures.peers(ctx, figure, tree, cores="one", tools=("filtally",))[0]
    peaks["filtally, one core"] = measure.peak_rss(one_core.argv, one_core.cwd, one_core.cpus)
    return peaks


def print_memory(ctx, sizes):
    print("\nPeak RSS of filtally *.* /S and *.TXT /S:")
    for tree in ("wide", "deep", "small"):
        root = ctx.roots[tree]
        peak = max(measure.peak_rss([ctx.filtally, "C:\\", mask, "/S"], root, ctx.cores["all"])
                   for mask in ("*.*", "*.TXT"))
        dirs, files = sizes[tree]
        print(f"  {tree:5} {peak / 1024:7.1f} MB  for {dirs} directories and {files} files")


def growth_figures(ctx, work):
    """Bytes of peak RSS per directory and per file, from the slope between
    two sizes of a tree of empty directories and of a tree of files."""
    slopes = {}
    # Far apart, so that memory mapped a block at a time (up to 2 MB) blurs
    # the slope little.
    for kind, small, large in (("dirs", 5000, 45000), ("files", 50000, 250000)):
        rss = []
        for size in (small, large):
            root = os.path.join(work, f"{kind}-{size}")
            trees.build(kind, root, size)
            rss.append(measure.peak_rss([ctx.filtally, "C:\\", "*.*", "/S"], root, ctx.cores["all"]))
            shutil.rmtree(root)
        slopes[kind] = (rss[1] - rss[0]) * 1024 / (large - small)
    print(f"Growth of peak RSS: {slopes['dirs']:.0f} bytes per directory, {slopes['files']:.0f} bytes per file"
          f" (a DirNode is {DIR_NODE_BYTES} bytes)")


def strace_counts(ctx, sizes, work):
    """System calls of one run of filtally *.* /S and *.TXT /S per tree."""
    if shutil.which("strace") is None:
        print("\n(strace is not installed: no system call counts)")
        return
    print("\nSystem calls per run (strace -c -f), against directories and files in the tree:")
    log = os.path.join(work, "strace.txt")
    for tree in ("wide", "deep", "small"):
        for mask in ("*.*", "*.TXT"):
            measure.run(["strace", "-c", "-f", "-o", log, ctx.filtally, "C:\\", mask, "/S"], ctx.roots[tree])
            counts = parse_strace(log)
            listed = ", ".join(f"{name} {counts[name]}" for name in SYSCALLS if name in counts)
            dirs, files = sizes[tree]
            print(f"  {tree:5} {mask:5}  dirs {dirs}, files {files}: {listed}")
    os.remove(log)


def parse_strace(log):
    counts = {}
    with open(log) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) >= 5 and fields[-1].isidentifier() and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def tree_sizes(roots):
    """(directories, regular files) of each tree as the host has them, links
    not followed, dot-directories included."""
    sizes = {}
    for tree, root in roots.items():
        dirs = files = 0
        pending = [root]
        while pending:
            dirs += 1
            for entry in dos_reference.entries_of(pending.pop()):
                if entry.is_dir(follow_symlinks=False):
                    pending.append(entry.path)
                elif entry.is_file(follow_symlinks=False):
                    files += 1
        sizes[tree] = (dirs, files)
    return sizes


def cold_cache_skipped():
    """Why the page cache cannot be dropped here; None when it can."""
    if os.geteuid() != 0:
        return "the bench does not run as root, so it cannot drop the page cache"
    try:
        figures.drop_caches()
    except OSError as failure:
        return f"the page cache cannot be dropped here ({failure})"
    return None


def selected_jobs(figure_names, selected, ctx):
    return [job for figure in figure_names if figure in selected for job in figures.jobs_of(figure, ctx)]


def timed_figures(args, ctx, selected, stack):
    """Checks and times every selected figure, the warm ones interleaved in
    one run and the cold ones in another after it; (jobs, medians, the slow
    file system's calls, why a figure was not measured)."""
    skipped = {}
    if "tiny" in selected:
        build_baseline(args, ctx)
        if ctx.baseline is None:
            skipped["tiny"] = f"commit {args.baseline} could not be built"
    if "usr-cold" in selected:
        why = cold_cache_skipped()
        if why:
            skipped["usr-cold"] = why
            print(f"The cold-cache figure is left out: {why}.")
            selected = [figure for figure in selected if figure != "usr-cold"]
    mount = None
    if any(figure in selected for figure in figures.SLOW_FIGURES):
        try:
            mount = stack.enter_context(slow_mount.SlowMount(
                args.slowfs, ctx.roots["slow"], os.path.join(args.work, "slow-mount"), args.delay_us))
            ctx.mountpoint = mount.mountpoint
        except slow_mount.MountFailed as failure:
            for figure in figures.SLOW_FIGURES:
                skipped[figure] = f"no FUSE here ({failure})"
            print(f"The slow file system cannot be mounted: {failure}. Its figure is left out.")
    warm = selected_jobs(figures.TIMED_FIGURES, selected, ctx)
    cold = selected_jobs(figures.COLD_FIGURES, selected, ctx)
    if not warm and not cold:
        return [], {}, {}, skipped
    good, calls = check_pass(warm + cold, mount)
    if not good:
        sys.exit("a tool counted something else than expected (above)")
    medians = {}
    for jobs, kind in ((warm, "warm"), (cold, "cold, the page cache dropped before each")):
        if jobs:
            progress = lambda done: print(f"  round {done} of {args.rounds} done", file=sys.stderr, flush=True)
            print(f"\nTiming {len(measure.round_order(jobs))} runs a round ({kind}), {args.rounds} rounds ...",
                  flush=True)
            medians.update(measure.time_rounds(jobs, args.rounds, progress))
    return warm + cold, medians, calls, skipped


def file_system_of(path):
    found = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    return found.stdout.strip() or "an unknown file system"


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "an unknown processor"


def print_machine(roots):
    """Which machine the figures are from."""
    with open("/proc/meminfo") as info:
        memory_kb = int(info.readline().split()[1])
    print(f"machine: {os.cpu_count()} processors (nproc {len(os.sched_getaffinity(0))}), {cpu_model()},"
          f" {memory_kb / 1024 / 1024:.0f} GB, Linux {platform.release()}")
    places = {os.path.dirname(root) if tree not in figures.LIVE_TREES else root for tree, root in roots.items()}
    print("file systems: " + ", ".join(f"{place} on {file_system_of(place)}" for place in sorted(places)))


def end_on_signal(number, _frame):
    sys.exit(f"ended by signal {number}")


def main():
    args = parse_arguments()
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end_on_signal)  # so that the slow mount comes down
    selected = args.only
    args.filtally = os.path.abspath(args.filtally)
    needed = sorted({tree for figure in selected for tree in figures.FIGURE_TREES[figure]})
    trees_dir = os.path.abspath(args.trees or args.work)
    roots = {tree: figures.LIVE_TREES.get(tree) or os.path.join(trees_dir, f"{tree}-v{trees.VERSION}")
             for tree in needed}
    print_machine(roots)
    for tree in needed:
        if tree not in figures.LIVE_TREES:
            ensure_tree(tree, roots[tree], bool(args.trees))
    ctx = figures.Context(args.filtally, os.path.abspath(args.floor), None, roots, measure.core_sets(),
                          checks.Expectations(figures.LIVE_TREES.values()), tiny_repeat=10 if args.quick else 30)
    print(f"cores: all = {ctx.cores['all']}, two = {ctx.cores['two']}, one = {ctx.cores['one']}")
    with contextlib.ExitStack() as stack:
        jobs, medians, calls, skipped = timed_figures(args, ctx, selected, stack)
    peak_rss = {figure: peak_memory(ctx, figure, figure) for figure in figures.RSS_LIMITS_KB if figure in selected}
    print_targets(target_rows(selected, medians, peak_rss, skipped), ctx.cores)
    if jobs:
        print_runs(jobs, medians, args.rounds, ctx.cores)
    for figure, rss in peak_rss.items():
        print(f"\nPeak RSS, {figures.RSS_LABELS[figure].split(':')[0]}: " +
              ", ".join(f"{tool} {kb / 1024:.1f} MB" for tool, kb in rss.items()))
    print_slow_calls(calls, args.delay_us)
    print_cold_blocked(jobs)
    if "memory" in selected or "strace" in selected:
        sizes = tree_sizes({tree: roots[tree] for tree in ("wide", "deep", "small")})
    if "memory" in selected:
        print_memory(ctx, sizes)
        growth_figures(ctx, args.work)
    if "strace" in selected:
        strace_counts(ctx, sizes, args.work)
    print()
    print(checks.PEERS_NOTE)


if __name__ == "__main__":
    main()
