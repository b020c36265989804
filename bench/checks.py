"""What each tool must print on a benchmark tree: filtally the house rules'
count, each peer that count plus what the peer counts differently. A check
takes a run's output and gives (good, what was counted)."""

import re

import dos_reference

GDU_DIR_BYTES = 4096  # gdu's apparent size of every directory, whatever its own
FATAL_TEXT = "dir_setup - Directory Path execeeded"


class Expectations:
    """The rules' counts and the peers' differences of each tree, worked out
    once per tree from its real directory (not through a slow mount). A live
    tree (the machine's own /usr) may change while the bench runs: a check
    on it that fails is tried once more against counts made anew."""

    def __init__(self, live=()):
        self.counts = {}
        self.views = {}
        self.live = set(live)

    def rules(self, root, mask):
        """(files, bytes, directories) of `mask` ("*.*" or "*.TXT") below `root`."""
        if (root, mask) not in self.counts:
            pattern = None if mask == "*.*" else mask[2:].encode()
            self.counts[(root, mask)] = dos_reference.count(root, pattern)
        return self.counts[(root, mask)]

    def view(self, root):
        if root not in self.views:
            self.views[root] = dos_reference.peer_view(root)
        return self.views[root]

    def forget(self, root):
        self.counts = {key: value for key, value in self.counts.items() if key[0] != root}
        self.views.pop(root, None)

    def checked(self, root, make_check):
        """The check `make_check()` makes from what is known of `root`; on a
        live tree, one that counts `root` anew once when it fails."""
        check = make_check()
        if root not in self.live:
            return check

        def check_again(output):
            nonlocal check
            ok, counted = check(output)
            if not ok:
                self.forget(root)
                check = make_check()
                ok, counted = check(output)
                counted += f" ({root} counted again: it changed during the bench)" if ok else ""
            return ok, counted
        return check_again


def filtally_totals(output):
    """(files, bytes, directories) from the report screen; None without one."""
    found = [re.search(label + r": ([\d,]+)", output) for label in
             ("Total Files Counted", "Total Bytes Counted", "Total Directories Searched")]
    if not all(found):
        return None
    return tuple(int(match.group(1).replace(",", "")) for match in found)


def filtally_check(expect, root, mask):
    def make():
        want = expect.rules(root, mask)

        def check(output):
            got = filtally_totals(output)
            if got is None:
                return False, "no report: " + " ".join(output.split())[:200]
            text = "%d files / %d bytes / %d directories" % got
            return got == want, text if got == want else text + ", the rules give %d / %d / %d" % want
        return check
    return expect.checked(root, make)


def floor_check(expect, root):
    """The floor walker counts what filtally *.* /S counts."""
    def make():
        want = expect.rules(root, "*.*")

        def check(output):
            found = re.fullmatch(r"files (\d+)\nbytes (\d+)\ndirectories (\d+)\n", output)
            if not found:
                return False, "no totals: " + " ".join(output.split())[:200]
            got = tuple(int(number) for number in found.groups())
            text = "%d files / %d bytes / %d directories" % got
            return got == want, text if got == want else text + ", the rules give %d / %d / %d" % want
        return check
    return expect.checked(root, make)


def fatal_check(output):
    """A walk that must end on the path-too-long screen."""
    return FATAL_TEXT in output, "ended on \"%s\"" % FATAL_TEXT if FATAL_TEXT in output else "no fatal screen"


def first_number(output):
    found = re.match(r"\s*(\d+)", output)
    return int(found.group(1)) if found else -1


def byte_total_check(want, explained):
    def check(output):
        got = first_number(output)
        return got == want, f"{got} bytes " + (explained if got == want else f"UNEXPLAINED, expected {want}")
    return check


def hard_link_text(view):
    return f" - {view['hard_link_bytes']} of further names of hard-linked files" if view["hard_link_bytes"] else ""


def du_check(expect, root):
    """du -s --apparent-size -b adds the sizes of directories and of links,
    walks dot-directories and counts a file of several names once."""
    def make():
        view = expect.view(root)
        return byte_total_check(
            expect.rules(root, "*.*")[1] + view["dir_bytes"] + view["other_bytes"] + view["hidden_tree_bytes"]
            - view["hard_link_bytes"],
            f"= rules + {view['dir_bytes']} of directories + {view['other_bytes']} of links"
            f" + {view['hidden_tree_bytes']} in dot-directories" + hard_link_text(view))
    return expect.checked(root, make)


def gdu_check(expect, root):
    """gdu -a is du's count but for directories, which it takes as 4096
    bytes each, however big their listing."""
    def make():
        view = expect.view(root)
        return byte_total_check(
            expect.rules(root, "*.*")[1] + GDU_DIR_BYTES * view["dirs"] + view["other_bytes"]
            + view["hidden_tree_bytes"] - view["hard_link_bytes"],
            f"= rules + {GDU_DIR_BYTES} for each of {view['dirs']} directories + {view['other_bytes']} of links"
            f" + {view['hidden_tree_bytes']} in dot-directories" + hard_link_text(view))
    return expect.checked(root, make)


def find_check(expect, root):
    """find -iname '*.txt' matches host names, not DOS names, and walks
    dot-directories."""
    view = expect.view(root)
    want = expect.rules(root, "*.TXT")[0] - view["dos_only_txt"] + view["find_only_txt"] + view["hidden_tree_txt"]
    explained = (f"= rules - {view['dos_only_txt']} *.TXT only by DOS name + {view['find_only_txt']} .txt only by"
                 f" host name + {view['hidden_tree_txt']} in dot-directories")

    def check(output):
        sizes = output.split()
        got = len(sizes)
        text = f"{got} files ({sum(int(size) for size in sizes)} bytes) "
        return got == want, text + (explained if got == want else f"UNEXPLAINED, expected {want}")
    return check


PEERS_NOTE = (
    "du -s --apparent-size -b adds the sizes of directories and of links and walks dot-directories; gdu -a\n"
    "counts what du does but takes every directory as 4096 bytes; find -iname '*.txt' matches host names,\n"
    "not DOS names (archive.txtold is ARCHIV~1.TXT to DOS, the name .txt is TXT~1 without extension) and\n"
    "walks dot-directories. du and gdu count a file with several hard links once, filtally and find once\n"
    "per name; the bench's trees hold no hard links, /usr may. The floor walker (bench/floor.c) counts what\n"
    "filtally *.* /S does: regular files of any name outside dot-directories, links not followed.")
