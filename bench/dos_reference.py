"""What FILTALLY must count in a host tree, worked out apart from its code by
the house rules for host directories as drive C:.

- A directory is searched when it is reached from the root through real
  directories (not links) whose names do not begin with a dot: a dot-name
  makes a directory hidden, and the walk lists only plain directories.
- A file is counted when it is a regular file (links, FIFOs, sockets and
  devices are system entries) in a searched directory, hidden or read-only
  or not, and its DOS name matches the mask. A directory that cannot be read
  is searched and found empty.
- The DOS name of a host name that, upper-cased, is a valid 8.3 name keeps
  that form; any other gets an alias whose extension is the first three
  characters after the last dot once spaces and leading dots are gone, each
  byte that is not an allowed ASCII character turned into '_'. Both come to
  the same extension, so the mask's extension is matched on that.
"""

import os

ALLOWED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")


def dos_char(byte):
    upper = byte - 32 if 97 <= byte <= 122 else byte
    return upper if upper in ALLOWED else ord("_")


def dos_extension(host_name):
    """The extension of the DOS name of `host_name` (bytes), upper case."""
    stripped = host_name.replace(b" ", b"").lstrip(b".")
    dot = stripped.rfind(b".")
    if dot < 0:
        return b""
    return bytes(dos_char(b) for b in stripped[dot + 1:dot + 4])


def extension_matches(pattern, host_name):
    """`pattern` is the 3-byte extension field of the mask, '?' for any byte."""
    ext = dos_extension(host_name).ljust(3, b" ")
    return all(p == ord("?") or p == e for p, e in zip(pattern, ext))


def count(root, extension_pattern=None):
    """(files, bytes, directories) FILTALLY counts below `root` for a mask
    whose name field is all '?': '*.*' when `extension_pattern` is None, else
    the 3-byte extension field, b'TXT' for '*.TXT'."""
    files = size_sum = directories = 0
    pending = [os.fsencode(root)]
    while pending:
        path = pending.pop()
        directories += 1
        for entry in entries_of(path):
            if entry.is_dir(follow_symlinks=False):
                if not entry.name.startswith(b"."):
                    pending.append(entry.path)
            elif entry.is_file(follow_symlinks=False):
                if extension_pattern is None or extension_matches(extension_pattern, entry.name):
                    files += 1
                    size_sum += entry.stat(follow_symlinks=False).st_size
    return files, size_sum, directories


def entries_of(path):
    """The entries of the directory `path`; none when it cannot be read."""
    try:
        with os.scandir(path) as entries:
            return list(entries)
    except OSError:
        return []


def peer_view(root):
    """What du -s --apparent-size -b, gdu and find -type f -iname '*.txt' see
    that the rules leave out, or the reverse, worked out by a walk of every
    directory, links not followed. A dict of byte sums and file counts;
    hard_link_bytes are the sizes of the names of a file after its first,
    which du and gdu leave out."""
    view = dict.fromkeys(["dirs", "dir_bytes", "other_bytes", "hidden_tree_bytes", "hidden_tree_txt",
                          "find_only_txt", "dos_only_txt", "hard_link_bytes"], 0)
    linked = set()
    pending = [(os.fsencode(root), False)]
    while pending:
        path, in_hidden_tree = pending.pop()
        view["dirs"] += 1
        view["dir_bytes"] += os.lstat(path).st_size
        for entry in entries_of(path):
            st = entry.stat(follow_symlinks=False)
            if st.st_nlink > 1 and not entry.is_dir(follow_symlinks=False):
                if (st.st_dev, st.st_ino) in linked:
                    view["hard_link_bytes"] += st.st_size
                linked.add((st.st_dev, st.st_ino))
            if entry.is_dir(follow_symlinks=False):
                pending.append((entry.path, in_hidden_tree or entry.name.startswith(b".")))
            elif not entry.is_file(follow_symlinks=False):
                view["other_bytes"] += st.st_size
            elif in_hidden_tree:
                view["hidden_tree_bytes"] += st.st_size
                view["hidden_tree_txt"] += entry.name.lower().endswith(b".txt")
            else:
                by_find = entry.name.lower().endswith(b".txt")
                by_dos = extension_matches(b"TXT", entry.name)
                view["find_only_txt"] += by_find and not by_dos
                view["dos_only_txt"] += by_dos and not by_find
    return view
