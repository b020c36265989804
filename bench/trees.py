"""Builds the benchmark trees: wide, deep, small directories, and the pairs of
trees the memory figures are measured on. Every tree is made the same way on
every run (seeded), files are sparse (ftruncate), nothing is ever read back."""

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


def build(kind, root, size=0):
    """Creates `root` and the tree `kind` in it."""
    os.makedirs(root)
    rnd = random.Random(f"{kind}-{size}")
    if kind == "wide":
        wide_tree(root, rnd)
    elif kind == "deep":
        deep_tree(root, rnd)
    elif kind == "small":
        small_tree(root, rnd)
    elif kind == "dirs":
        dirs_only_tree(root, size)
    elif kind == "files":
        files_only_tree(root, size, rnd)
    else:
        raise ValueError(kind)
