"""Times filtally against du and find on the benchmark trees, checks its totals
against the house rules, and measures its peak memory and system calls.

Usage: bench.py FILTALLY_BINARY WORK_DIR [--rounds N] [--trees DIR]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

import dos_reference
import trees

TREES = ["wide", "deep", "small"]
# (tree, filtally mask, peer, target ratio filtally / peer)
TARGETS = [
    ("wide", "*.*", "du", 1.10),
    ("deep", "*.*", "du", 1.20),
    ("small", "*.*", "du", 1.20),
    ("wide", "*.TXT", "find", 0.90),
    ("deep", "*.TXT", "find", None),
    ("small", "*.TXT", "find", None),
]
RSS_TARGET_KB = 32 * 1024
DIR_NODE_BYTES = 128 + 2 * 8  # its path and two links
SYSCALLS = ["getdents64", "openat", "newfstatat", "statx", "fstat", "lstat", "close", "brk", "mmap"]


def run(argv, cwd):
    """Runs `argv` in `cwd`; (seconds, the child's rusage maximum RSS in KB,
    standard output). That maximum is at least this Python process's own RSS
    when it forked, so peak_rss measures through GNU time instead."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed in {cwd} with status {child.returncode}")
    return seconds, usage.ru_maxrss, output.decode("latin-1")


def commands(filtally):
    return {
        ("*.*", "filtally"): [filtally, "C:\\", "*.*", "/S"],
        ("*.*", "du"): ["du", "-s", "--apparent-size", "-b", "."],
        ("*.TXT", "filtally"): [filtally, "C:\\", "*.TXT", "/S"],
        ("*.TXT", "find"): ["find", ".", "-type", "f", "-iname", "*.txt", "-printf", "%s\n"],
    }


def filtally_totals(output):
    """(files, bytes, directories) from the report screen."""
    def total(label):
        found = re.search(label + r": ([\d,]+)", output)
        if not found:
            sys.exit("filtally printed no report:\n" + output)
        return int(found.group(1).replace(",", ""))
    return total("Total Files Counted"), total("Total Bytes Counted"), total("Total Directories Searched")


def time_rounds(filtally, roots, rounds):
    """Median seconds per (tree, mask, tool), warm cache, commands interleaved
    and their order turned each round."""
    table = commands(filtally)
    times = {}
    order = [(tree, key) for tree in TREES for key in table]
    for tree, key in order:  # warm the cache
        run(table[key], roots[tree])
    for round_number in range(rounds):
        shift = round_number % len(order)
        for tree, key in order[shift:] + order[:shift]:
            seconds, _, _ = run(table[key], roots[tree])
            times.setdefault((tree,) + key, []).append(seconds)
    return {key: statistics.median(values) for key, values in times.items()}


def check_totals(filtally, roots):
    """Compares filtally's totals with the house rules' count, and each peer's
    total with the rules' count plus what that peer sees differently. False
    when any of them is off."""
    good = True
    print("Totals (files / bytes / directories), filtally against the house rules:")
    rules = {}
    for tree in TREES:
        for mask, pattern in (("*.*", None), ("*.TXT", b"TXT")):
            _, _, output = run([filtally, "C:\\", mask, "/S"], roots[tree])
            got = filtally_totals(output)
            want = dos_reference.count(roots[tree], pattern)
            rules[(tree, mask)] = want
            verdict = "ok" if got == want else "WRONG, rules give %d / %d / %d" % want
            good = good and got == want
            print(f"  {tree:5} {mask:5}  {got[0]:>7} / {got[1]:>15} / {got[2]:>5}  {verdict}")
    print()
    print("What the peers count differently (each peer's total = the rules' total + the differences):")
    for tree in TREES:
        view = dos_reference.peer_view(roots[tree])
        _, _, du_output = run(commands(filtally)[("*.*", "du")], roots[tree])
        du_bytes = int(du_output.split()[0])
        du_want = rules[(tree, "*.*")][1] + view["dir_bytes"] + view["other_bytes"] + view["hidden_tree_bytes"]
        _, _, find_output = run(commands(filtally)[("*.TXT", "find")], roots[tree])
        find_files = len(find_output.split())
        find_bytes = sum(int(size) for size in find_output.split())
        find_want = (rules[(tree, "*.TXT")][0] - view["dos_only_txt"] + view["find_only_txt"] +
                     view["hidden_tree_txt"])
        du_verdict = "ok" if du_bytes == du_want else f"UNEXPLAINED, expected {du_want}"
        find_verdict = "ok" if find_files == find_want else f"UNEXPLAINED, expected {find_want}"
        good = good and du_bytes == du_want and find_files == find_want
        print(f"  {tree:5} du   {du_bytes:>15} bytes = rules + {view['dir_bytes']} of directories"
              f" + {view['other_bytes']} of links + {view['hidden_tree_bytes']} in dot-directories  {du_verdict}")
        print(f"  {tree:5} find {find_files:>15} files ({find_bytes} bytes) = rules - {view['dos_only_txt']} *.TXT only by DOS name"
              f" + {view['find_only_txt']} .txt only by host name + {view['hidden_tree_txt']} in dot-directories"
              f"  {find_verdict}")
    return good


def print_speed(medians):
    print()
    print(f"{'tree':6}{'mask':7}{'filtally s':>11}{'peer':>6}{'peer s':>9}{'ratio':>8}{'target':>8}  verdict")
    for tree, mask, peer, target in TARGETS:
        ours = medians[(tree, mask, "filtally")]
        theirs = medians[(tree, mask, peer)]
        ratio = ours / theirs
        verdict = "" if target is None else ("met" if ratio <= target else "NOT MET")
        target_text = "" if target is None else f"{target:.2f}"
        print(f"{tree:6}{mask:7}{ours:>11.3f}{peer:>6}{theirs:>9.3f}{ratio:>8.2f}{target_text:>8}  {verdict}")


def print_memory(peak, sizes):
    print()
    print("Peak RSS of filtally *.* /S and *.TXT /S:")
    for tree in TREES:
        dirs, files = sizes[tree]
        verdict = " (target 32 MB: %s)" % ("met" if peak[tree] <= RSS_TARGET_KB else "NOT MET") if tree == "wide" else ""
        print(f"  {tree:5} {peak[tree] / 1024:7.1f} MB  for {dirs} directories and {files} files{verdict}")


def peak_rss(filtally, root, masks=("*.*",)):
    """filtally's peak resident memory in KB over runs with `masks` in `root`,
    as GNU time reports it (its own small RSS at the fork is the floor)."""
    peak = 0
    report = os.path.join(os.path.dirname(root), "rss.txt")
    for mask in masks:
        for _ in range(2):
            run(["/usr/bin/time", "-f", "%M", "-o", report, filtally, "C:\\", mask, "/S"], root)
            with open(report) as text:
                peak = max(peak, int(text.read().split()[-1]))
    os.remove(report)
    return peak


def growth_figures(filtally, work):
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
            rss.append(peak_rss(filtally, root))
            shutil.rmtree(root)
        slopes[kind] = (rss[1] - rss[0]) * 1024 / (large - small)
    print()
    print(f"Growth of peak RSS: {slopes['dirs']:.0f} bytes per directory, {slopes['files']:.0f} bytes per file"
          f" (a DirNode is {DIR_NODE_BYTES} bytes)")


def strace_counts(filtally, roots, sizes):
    """System calls of one run of filtally *.* /S and *.TXT /S per tree."""
    if shutil.which("strace") is None:
        print("\n(strace is not installed: no system call counts)")
        return
    print()
    print("System calls per run (strace -c -f), against directories and files in the tree:")
    for tree in TREES:
        for mask in ("*.*", "*.TXT"):
            log = os.path.join(os.path.dirname(roots[tree]), f"strace-{tree}.txt")
            run(["strace", "-c", "-f", "-o", log, filtally, "C:\\", mask, "/S"], roots[tree])
            counts = parse_strace(log)
            os.remove(log)
            listed = ", ".join(f"{name} {counts[name]}" for name in SYSCALLS if name in counts)
            dirs, files = sizes[tree]
            print(f"  {tree:5} {mask:5}  dirs {dirs}, files {files}: {listed}")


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("filtally")
    parser.add_argument("work")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--trees", help="keep the three trees in this directory and reuse them on later runs")
    args = parser.parse_args()
    filtally = os.path.abspath(args.filtally)
    roots = {}
    for tree in TREES:
        roots[tree] = os.path.join(args.trees or args.work, tree)
        if args.trees and os.path.isdir(roots[tree]):
            print(f"reusing {roots[tree]}")
            continue
        started = time.perf_counter()
        trees.build(tree, roots[tree])
        print(f"built {tree} in {time.perf_counter() - started:.1f} s", flush=True)
    sizes = tree_sizes(roots)
    good = check_totals(filtally, roots)
    medians = time_rounds(filtally, roots, args.rounds)
    peak = {tree: peak_rss(filtally, roots[tree], ("*.*", "*.TXT")) for tree in TREES}
    print(f"\nMedians of {args.rounds} interleaved rounds, warm cache (ratio = filtally / peer):")
    print_speed(medians)
    print_memory(peak, sizes)
    growth_figures(filtally, args.work)
    strace_counts(filtally, roots, sizes)
    print()
    print("du -s --apparent-size -b adds the sizes of directories and of links and walks dot-directories;\n"
          "find -iname '*.txt' matches host names, not DOS names (archive.txtold is ARCHIV~1.TXT to DOS,\n"
          "the name .txt is TXT~1 without extension) and walks dot-directories. du counts a file with\n"
          "several hard links once, filtally and find once per name; the trees hold no hard links.")
    if not good:
        sys.exit("filtally's totals differ from the house rules")


if __name__ == "__main__":
    main()
