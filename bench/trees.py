"""Builds the benchmark trees: wide, deep, small directories, a million empty
files, the tree served by the slow file system, a tree of ten files, the tree
whose walk ends on a fatal error, and the pairs of trees the memory figures
are measured on. Every tree is made the same way on every run (seeded), files
are sparse (ftruncate) or empty, nothing is ever read back."""

import multiprocessing
import os
import random

MB = 1 << 20

# Mixed host names for the wide tree: clean 8.3, lower case, long names with
# dashes and several dots, spaces, dot-files, and names whose DOS extension
# differs from their host extension.
WIDE_NAMES = [
    lambda n: f"F{n:05d}.DAT",
    lambda n: f"R{n:04d}.TXT",
    lambda n: f"file{n:03d}.txt",
    lambda n: f"data{n:04d}.bin",
    lambda n: f"report-final.v{n}.2.txt",
    lambda n: f"backup-2023-01-{n:03d}.tar.gz",
    lambda n: f"My Document {n}.txt",
    lambda n: f"notes {n}.md",
    lambda n: f".hidden{n}",
    lambda n: f".profile{n}.txt",
    lambda n: f"ReadMe{n}.md",
    lambda n: f"prefixname{n:05d}.log",
    lambda n: f"archive{n}.txtold",
    lambda n: f"image_{n:04d}.jpeg",
    lambda n: f"lib-{n}.so.1.2",
    lambda n: f"Main{n}.cpp",
    lambda n: f"Makefile{n}",
    lambda n: f"a{n}.c",
    lambda n: f"IMG{n:04d}.PNG",
    lambda n: f"setup-{n}.cfg.in",
]

WIDE_DIRS = [
    lambda n: f"SRC{n:02d}",
    lambda n: f"docs-{n}",
    lambda n: f"My Files {n}",
    lambda n: f"lib.v{n}.d",
    lambda n: f"proj{n}",
]

DEEP_NAMES = [
    lambda n: f"F{n:02d}.TXT",
    lambda n: f"f{n:02d}.c",
    lambda n: f"g{n}.h",
    lambda n: f"DATA{n}",
]

SMALL_NAMES = [
    lambda n: "README",
    lambda n: "copyright",
    lambda n: "changelog.Debian.gz",
    lambda n: "index.html",
    lambda n: "NEWS.txt",
    lambda n: f"file{n}.txt",
    lambda n: f"icon-{n}.png",
    lambda n: f"{n}.mo",
    lambda n: "LICENSE",
    lambda n: "data.json",
]

SMALL_DIRS = ["doc", "man1", "locale", "icons", "help", "examples", "Templates", "pkg-config", "i18n", "misc"]


def sparse_file(path, size, read_only=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444 if read_only else 0o644)
    try:
        if size:
            os.ftruncate(fd, size)
    finally:
        os.close(fd)


def any_size(rnd):
    """0 to 100 MB, mostly small: 40% under 4 KB, 40% under 1 MB, the rest up to 100 MB."""
    roll = rnd.random()
    if roll < 0.4:
        return rnd.randint(0, 4096)
    if roll < 0.8:
        return rnd.randint(4096, MB)
    return rnd.randint(MB, 100 * MB)


def fill_directory(path, count, names, rnd, first=0):
    for i in range(first, first + count):
        name = names[i % len(names)](i)
        sparse_file(os.path.join(path, name), any_size(rnd), read_only=(i % 50 == 7))


def wide_tree(root, rnd):
    """About 200,000 files in 2,011 directories three levels deep; each first
    level holds a .git directory and each second level a file and a directory
    link, which DOS rules leave out and du/find see."""
    levels = [root]
    for depth, fan in enumerate((10, 10, 19)):
        below = []
        for parent in levels:
            for k in range(fan):
                path = os.path.join(parent, WIDE_DIRS[(k + depth) % len(WIDE_DIRS)](k))
                os.mkdir(path)
                below.append(path)
        levels_done = levels
        levels = below
        if depth == 0:
            for path in below:
                hidden = os.path.join(path, ".git", "objects")
                os.makedirs(hidden)
                fill_directory(hidden, 20, WIDE_NAMES, rnd)
        if depth == 1:
            for path in below:
                os.symlink("../F00000.DAT", os.path.join(path, "link.txt"))
                os.symlink(".", os.path.join(path, "dirlink"))
        for path in levels_done:
            fill_directory(path, 99, WIDE_NAMES, rnd)
    for path in levels:
        fill_directory(path, 99, WIDE_NAMES, rnd)
    os.mkfifo(os.path.join(root, "queue.txt"))


def deep_tree(root, rnd):
    """About 20,000 files along 20 chains of 30 directories; the deepest DOS
    path is C:\\T19 and 29 levels of two characters, 93 characters."""
    for chain in range(20):
        path = os.path.join(root, f"T{chain:02d}")
        for level in range(30):
            if level:
                path = os.path.join(path, f"{level:02d}")
            os.mkdir(path)
            fill_directory(path, 33, DEEP_NAMES, rnd)


def small_tree(root, rnd):
    """About 50,000 files in 5,050 directories of 10 files, like /usr/share."""
    for top in range(50):
        top_path = os.path.join(root, f"pkg-{top}" if top % 2 else f"PKG{top}")
        os.mkdir(top_path)
        fill_directory(top_path, 10, SMALL_NAMES, rnd)
        for middle in SMALL_DIRS:
            middle_path = os.path.join(top_path, middle)
            os.mkdir(middle_path)
            fill_directory(middle_path, 10, SMALL_NAMES, rnd)
            for leaf in range(9):
                leaf_path = os.path.join(middle_path, f"sub{leaf}")
                os.mkdir(leaf_path)
                fill_directory(leaf_path, 10, SMALL_NAMES, rnd)


def dirs_only_tree(root, count):
    """`count` empty directories, 100 below the root and the rest below those."""
    tops = [os.path.join(root, f"D{i:03d}") for i in range(100)]
    for path in tops:
        os.mkdir(path)
    for i in range(count - len(tops)):
        os.mkdir(os.path.join(tops[i % len(tops)], f"S{i:06d}"))


def files_only_tree(root, count, rnd):
    """`count` files spread over 100 directories below the root."""
    per_directory = count // 100
    for i in range(100):
        path = os.path.join(root, f"D{i:03d}")
        os.mkdir(path)
        fill_directory(path, per_directory, WIDE_NAMES, rnd)


def empty_files(path, count, names):
    for i in range(count):
        os.close(os.open(os.path.join(path, names[i % len(names)](i)), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def fill_empty(job):
    path, count = job
    empty_files(path, count, WIDE_NAMES)


def fill_empty_in_parallel(directories, count):
    """`count` empty files of mixed names in each of `directories`, on up to 8
    processes: a million files take seconds instead of a minute."""
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        pool.map(fill_empty, [(path, count) for path in directories], chunksize=16)


def two_levels(root, tops, per_top):
    """`tops` directories below `root` and `per_top` below each of them; the
    paths of the lower ones."""
    leaves = []
    for top in range(tops):
        top_path = os.path.join(root, WIDE_DIRS[top % len(WIDE_DIRS)](top))
        os.mkdir(top_path)
        for leaf in range(per_top):
            leaves.append(os.path.join(top_path, WIDE_DIRS[(leaf + 1) % len(WIDE_DIRS)](leaf)))
            os.mkdir(leaves[-1])
    return leaves


def million_tree(root):
    """1,000,000 empty files, 500 in each of 2,000 directories (40 of 50)."""
    fill_empty_in_parallel(two_levels(root, 40, 50), 500)


def slow_tree(root, rnd):
    """20,000 files in 400 directories, 50 in each, 20 of 19 below the root;
    the tree the slow file system serves."""
    leaves = two_levels(root, 20, 19)
    for path in [root] + [os.path.dirname(path) for path in leaves[::19]] + leaves:
        fill_directory(path, 50, WIDE_NAMES, rnd)


def tiny_tree(root, rnd):
    """Ten files: six at the top, four in one directory below it."""
    fill_directory(root, 6, WIDE_NAMES, rnd)
    os.mkdir(os.path.join(root, "SUB"))
    fill_directory(os.path.join(root, "SUB"), 4, WIDE_NAMES, rnd, first=6)


FATAL_LEVELS = 9
SHORT_CHAIN = "\\".join(["A"] * FATAL_LEVELS)


def fatal_tree(root):
    """A chain of 9 directories with 12-character names (C:\\LEVEL001.DIR...,
    119 characters) whose last holds one more: a path of 132 characters, fatal
    when the walk lists it. Beside it the short chain C:\\A\\A... 9 deep, below
    which hang 2,000 directories of 100 empty files that the walk never
    reaches, being one level further down."""
    long_chain = os.path.join(root, *[f"LEVEL{level:03d}.DIR" for level in range(1, FATAL_LEVELS + 1)])
    os.makedirs(os.path.join(long_chain, "TOOLONG1.DIR"))
    fan_out = os.path.join(root, *["A"] * FATAL_LEVELS)
    os.makedirs(fan_out)
    directories = [os.path.join(fan_out, WIDE_DIRS[i % len(WIDE_DIRS)](i)) for i in range(2000)]
    for path in directories:
        os.mkdir(path)
    fill_empty_in_parallel(directories, 100)


def fatal_fan_out(root):
    """The top of the fatal tree's big subtree, and its start path."""
    return os.path.join(root, *["A"] * FATAL_LEVELS), "C:\\" + SHORT_CHAIN


BUILDERS = {
    "wide": lambda root, rnd, size: wide_tree(root, rnd),
    "deep": lambda root, rnd, size: deep_tree(root, rnd),
    "small": lambda root, rnd, size: small_tree(root, rnd),
    "million": lambda root, rnd, size: million_tree(root),
    "slow": lambda root, rnd, size: slow_tree(root, rnd),
    "tiny": lambda root, rnd, size: tiny_tree(root, rnd),
    "fatal": lambda root, rnd, size: fatal_tree(root),
    "dirs": lambda root, rnd, size: dirs_only_tree(root, size),
    "files": lambda root, rnd, size: files_only_tree(root, size, rnd),
}


def build(kind, root, size=0):
    """Creates `root` and the tree `kind` in it."""
    os.makedirs(root)
    BUILDERS[kind](root, random.Random(f"{kind}-{size}"), size)
