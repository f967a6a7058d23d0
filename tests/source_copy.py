# SPDX-License-Identifier: Apache-2.0
"""The files of the source tree, and copies of it to build elsewhere: what
git tracks (or would) in a checkout, and what is not a build's leftover in
a tree that is none."""

import os
import shutil
import subprocess

# What builds and tools leave in a tree, and what the source package leaves out too.
LEFT_BY_BUILDS = {"build", "__pycache__"}


class GitMissing(Exception):
    """A checkout's files are what git lists, and git is not installed."""

    def __str__(self):
        return "a checkout's files are those git lists, and git is missing (Debian: git)"


def source_files(top):
    """The files of the source tree, relative to it: in a checkout, those git tracks or would (not what
    .gitignore leaves out); elsewhere, every file but what builds leave."""
    if os.path.exists(os.path.join(top, ".git")):
        if shutil.which("git") is None:
            raise GitMissing()
        listed = subprocess.run(["git", "-c", "safe.directory=*", "-C", top, "ls-files", "-z", "--cached",
                                 "--others", "--exclude-standard"], capture_output=True, timeout=60,
                                check=True).stdout
        return sorted(set(name for name in listed.decode().split("\0")
                          if name and os.path.lexists(os.path.join(top, name))))
    found = []
    for folder, folders, names in os.walk(top):
        folders[:] = [name for name in folders if not (name == "__pycache__" or
                                                       (folder == top and name in LEFT_BY_BUILDS))]
        found += [os.path.relpath(os.path.join(folder, name), top) for name in names]
    return sorted(found)


def copy_source(source, target, when=None, with_git=False):
    """A copy of the source tree's files at target, each keeping its time, or set to when (seconds); with its
    .git where asked (a worktree's .git is a file naming the repository, and stays one)."""
    names = source_files(source)
    if with_git and os.path.lexists(os.path.join(source, ".git")):
        if os.path.isdir(os.path.join(source, ".git")):
            shutil.copytree(os.path.join(source, ".git"), os.path.join(target, ".git"), symlinks=True)
        else:
            names.append(".git")
    for name in names:
        copied = os.path.join(target, name)
        os.makedirs(os.path.dirname(copied), exist_ok=True)
        shutil.copy2(os.path.join(source, name), copied, follow_symlinks=False)
    if when is not None:
        for folder, folders, names in os.walk(target):
            for name in folders + names:
                os.utime(os.path.join(folder, name), (when, when), follow_symlinks=False)
        os.utime(target, (when, when))
