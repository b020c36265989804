"""Builds the benchmark trees: wide, deep, small directories, a million empty
files, one directory of a million entries, the tree served by the slow file
system, a tree of ten files, the tree whose walk ends on a fatal error, and
the pairs of trees the memory figures are measured on. Every tree is made the
same way on every run (seeded), files are sparse (ftruncate) or empty,
nothing is ever read back.

The trees look like real ones where that changes what a walk costs: each
file's modification time is drawn on its own from 17 years, so that a
directory's listing order and time order differ and no two neighbours share
a second; and the wide and slow trees have the directory sizes of a real
system's /usr (most directories hold under ten entries, a few thousands)."""

import multiprocessing
import os
import random

MB = 1 << 20
VERSION = 2  # of the trees' shapes: a tree kept from an earlier shape is not reused

# Modification times are drawn from 2008-01-01 to 2025-01-01 (UTC), in ns.
OLDEST_NS = 1199145600 * 10**9
NEWEST_NS = 1735689600 * 10**9

# Plain files in a directory, as a real /usr has them: (weight, fewest, most).
# About 9 on average: half the directories hold three or fewer, one in a
# hundred over a hundred, one in ten thousand thousands.
DIRECTORY_SIZES = [(23, 0, 1), (29, 2, 3), (19, 4, 5), (16, 6, 10), (7, 11, 20), (3.7, 21, 50), (1.1, 51, 100),
                   (0.8, 101, 500), (0.09, 501, 2000), (0.012, 2001, 6000)]
MAX_DEPTH = 7  # below the root: DOS paths of at most 94 characters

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

# Each name appears once in the first 20 of a directory.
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
    lambda n: f"page{n}.html",
    lambda n: f"Module{n}.pm",
    lambda n: f"{n}.py",
    lambda n: f"style-{n}.css",
    lambda n: f"ru{n}.po",
    lambda n: f"README.{n}",
    lambda n: f"x{n}.svg",
    lambda n: f"test_{n}.sh",
    lambda n: f"h{n}.gz",
    lambda n: f"Changes{n}",
]
SMALL_MOST = 20  # files in a small tree's directory

# Directory names of the realistic trees, as a system has them: clean, lower
# case, dotted, long.
REAL_DIRS = [
    lambda n: f"share{n}",
    lambda n: f"python3.{n}",
    lambda n: f"x86_64-linux-gnu-{n}",
    lambda n: f"DOC{n}",
    lambda n: f"lib{n}",
    lambda n: f"site packages {n}",
    lambda n: f"perl5.{n}.d",
    lambda n: f"m{n}",
]

SMALL_DIRS = ["doc", "man1", "locale", "icons", "help", "examples", "Templates", "pkg-config", "i18n", "misc"]


def any_time(rnd):
    return rnd.randrange(OLDEST_NS, NEWEST_NS)


def sparse_file(path, size, rnd, read_only=False):
    """A file of `size` bytes that takes no room, modified at a time of its own."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444 if read_only else 0o644)
    try:
        if size:
            os.ftruncate(fd, size)
        stamp = any_time(rnd)
        os.utime(fd, ns=(stamp, stamp))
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
        sparse_file(os.path.join(path, name), any_size(rnd), rnd, read_only=(i % 50 == 7))


def directory_size(rnd):
    """Plain files in one directory of a realistic tree."""
    weight = rnd.random() * sum(bucket[0] for bucket in DIRECTORY_SIZES)
    for share, fewest, most in DIRECTORY_SIZES:
        weight -= share
        if weight < 0:
            return rnd.randint(fewest, most)
    return DIRECTORY_SIZES[-1][2]


def directory_sizes(files, big, rnd):
    """Sizes of directories that hold about `files` files between them: the
    realistic mix, with `big` of thousands among them however the draws fall."""
    sizes = [rnd.randint(2001, 6000) for _ in range(big)]
    while sum(sizes) < files:
        sizes.append(directory_size(rnd))
    rnd.shuffle(sizes)
    return sizes


def tree_shape(count, rnd):
    """The parent of each of `count` directories (None for the root, every
    parent before its children): half of them hung below a directory chosen
    as often as it already has children, so that a few directories hold many
    subdirectories and most none, none deeper than MAX_DEPTH."""
    parents, depth, chosen = [None], [0], []
    for _ in range(1, count):
        parent = rnd.choice(chosen) if chosen and rnd.random() < 0.5 else rnd.randrange(len(parents))
        while depth[parent] >= MAX_DEPTH:
            parent = parents[parent]
        parents.append(parent)
        depth.append(depth[parent] + 1)
        chosen.append(parent)
    return parents


def realistic_tree(root, rnd, files, big=0):
    """About `files` files in directories sized and shaped as in a real
    /usr, `big` of them of thousands; one in 60 directories holds a dot-directory of 20 files (hidden, so
    not counted) and one in 25 a link to a file, one in 50 a link to itself."""
    sizes = directory_sizes(files, big, rnd)
    paths, children = [root], [0] * len(sizes)
    for parent in tree_shape(len(sizes), rnd)[1:]:
        paths.append(os.path.join(paths[parent], REAL_DIRS[children[parent] % len(REAL_DIRS)](children[parent])))
        children[parent] += 1
        os.mkdir(paths[-1])
    for index, (path, size) in enumerate(zip(paths, sizes)):
        fill_directory(path, size, WIDE_NAMES, rnd, first=rnd.randrange(len(WIDE_NAMES)))
        if index % 60 == 59:
            hidden = os.path.join(path, ".cache", "objects")
            os.makedirs(hidden)
            fill_directory(hidden, 20, WIDE_NAMES, rnd)
        if index % 25 == 24:
            os.symlink("../F00000.DAT", os.path.join(path, "link.txt"))
        if index % 50 == 49:
            os.symlink(".", os.path.join(path, "dirlink"))


def wide_tree(root, rnd):
    """About 200,000 files of mixed names in some 18,000 directories of a
    realistic mix, three of them of thousands, and a FIFO at the top."""
    realistic_tree(root, rnd, 200000, big=3)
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


def small_directory(path, rnd):
    """One of the small tree's directories, its size drawn from the small
    end of the realistic mix."""
    size = directory_size(rnd)
    while size > SMALL_MOST:
        size = directory_size(rnd)
    fill_directory(path, size, SMALL_NAMES, rnd)


def small_tree(root, rnd):
    """About 45,000 files in 10,100 directories of a few files each, like
    /usr/share: 100 packages of 10 directories of 9 below each."""
    for top in range(100):
        top_path = os.path.join(root, f"pkg-{top}" if top % 2 else f"PKG{top}")
        os.mkdir(top_path)
        small_directory(top_path, rnd)
        for middle in SMALL_DIRS:
            middle_path = os.path.join(top_path, middle)
            os.mkdir(middle_path)
            small_directory(middle_path, rnd)
            for leaf in range(9):
                leaf_path = os.path.join(middle_path, f"sub{leaf}")
                os.mkdir(leaf_path)
                small_directory(leaf_path, rnd)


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


def empty_files(path, names, rnd):
    """Empty files called `names` in `path`, each modified at a time of its own."""
    for name in names:
        fd = os.open(os.path.join(path, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        stamp = any_time(rnd)
        os.utime(fd, ns=(stamp, stamp))
        os.close(fd)


def fill_empty(job):
    path, count = job
    empty_files(path, (WIDE_NAMES[i % len(WIDE_NAMES)](i) for i in range(count)), random.Random(path))


def fill_empty_in_parallel(directories, count):
    """`count` empty files of mixed names in each of `directories`, on up to 8
    processes: a million files take seconds instead of a minute."""
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        pool.map(fill_empty, [(path, count) for path in directories], chunksize=16)


def huge_directory(root, rnd):
    """One directory of 1,000,000 empty files, document_0000001.txt and on:
    each name too long for DOS, so each needs an alias. One process makes
    them: more only wait on the directory's lock."""
    empty_files(root, (f"document_{i:07d}.txt" for i in range(1, 1000001)), rnd)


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
    """About 20,000 files in some 2,000 directories of a realistic mix; the
    tree the slow file system serves."""
    realistic_tree(root, rnd, 20000)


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
    "huge": lambda root, rnd, size: huge_directory(root, rnd),
    "slow": lambda root, rnd, size: slow_tree(root, rnd),
    "tiny": lambda root, rnd, size: tiny_tree(root, rnd),
    "fatal": lambda root, rnd, size: fatal_tree(root),
    "dirs": lambda root, rnd, size: dirs_only_tree(root, size),
    "files": lambda root, rnd, size: files_only_tree(root, size, rnd),
}


def date_directories(root, rnd):
    """Gives every directory below `root` (links not followed) a modification
    time of its own, once its entries are made."""
    pending = [root]
    while pending:
        path = pending.pop()
        with os.scandir(path) as entries:
            pending += [entry.path for entry in entries if entry.is_dir(follow_symlinks=False)]
        stamp = any_time(rnd)
        os.utime(path, ns=(stamp, stamp))


def build(kind, root, size=0):
    """Creates `root` and the tree `kind` in it."""
    os.makedirs(root)
    rnd = random.Random(f"{kind}-{size}")
    BUILDERS[kind](root, rnd, size)
    date_directories(root, rnd)
