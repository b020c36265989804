#!/usr/bin/env python3
"""Compares two commands on a tree in alternating rounds: each round runs both,
pinned to the same processors, the first one first in even rounds and second
in odd ones, and the median of the rounds' wall-time ratios is printed with
its quartiles, and then that of their processor-time ratios. On a shared
machine whose speed drifts from one minute to the next this says more about
two builds than their medians in separate runs.

Usage: python3 bench/pairs.py [--rounds N] [--cpus LIST] TREE COMMAND_A COMMAND_B

A command is "du" (du -sb TREE) or a filtally binary, run as
BINARY 'C:\\' '*.*' /S in TREE, with any words before it (env X=1 BINARY).
"""
import argparse
import shlex
import statistics

import measure


def command_line(command, tree):
    if command == "du":
        return ["du", "-sb", tree]
    return shlex.split(command) + ["C:\\", "*.*", "/S"]


def sample(command, tree, cpus):
    return measure.run(command_line(command, tree), tree, cpus)


def summary(ratios):
    ordered = sorted(ratios)
    quarter = len(ordered) // 4
    return (f"median {statistics.median(ratios):.3f} (quartiles {ordered[quarter]:.3f} to "
            f"{ordered[len(ordered) - 1 - quarter]:.3f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--cpus", default="0", help="processors for taskset -c (default 0)")
    parser.add_argument("tree")
    parser.add_argument("first")
    parser.add_argument("second")
    args = parser.parse_args()
    walls, cpus = [], []
    for round_number in range(args.rounds):
        if round_number % 2 == 0:
            first = sample(args.first, args.tree, args.cpus)
            second = sample(args.second, args.tree, args.cpus)
        else:
            second = sample(args.second, args.tree, args.cpus)
            first = sample(args.first, args.tree, args.cpus)
        walls.append(first.wall / second.wall)
        cpus.append(first.cpu / second.cpu)
    print(f"{args.first} / {args.second} on processors {args.cpus}, {args.rounds} rounds: "
          f"wall {summary(walls)}; processor time {summary(cpus)}")


if __name__ == "__main__":
    main()
