"""Builds filtally as it was at an earlier commit, Release, in a build folder
of its own, so that the bench can time today's binary beside it."""

import os
import subprocess


class BaselineFailed(Exception):
    pass


def quiet(argv, **options):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    if done.returncode != 0:
        raise BaselineFailed(f"{' '.join(argv)}: " + done.stdout.decode(errors="replace").strip()[-500:])
    return done.stdout.decode(errors="replace").strip()


def build(top, commit, folder):
    """The filtally binary of `commit` of the repository at `top`, built once
    in `folder`/<commit> (the sources from git archive, then CMake) and reused
    on later runs."""
    sha = quiet(["git", "-C", top, "rev-parse", "--verify", "--quiet", commit + "^{commit}"])
    base = os.path.join(folder, sha[:12])
    binary = os.path.join(base, "build", "filtally")
    if os.access(binary, os.X_OK):
        return binary, sha
    source = os.path.join(base, "source")
    quiet(["rm", "-rf", base])
    os.makedirs(source)
    archive = subprocess.Popen(["git", "-C", top, "archive", sha], stdout=subprocess.PIPE)
    quiet(["tar", "-x", "-C", source], stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0:
        raise BaselineFailed(f"git archive {sha} failed")
    quiet(["cmake", "-S", source, "-B", os.path.join(base, "build"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
           "-DFILTALLY_TESTS=OFF"])
    quiet(["ninja", "-j8", "-C", os.path.join(base, "build"), "filtally"])
    return binary, sha
