"""Files on disk for the tool: source lists, and outputs that appear under their final name only once complete."""

import glob
import os
import shutil
import threading

from vrk import _console


# Temporary names, renamed into place when complete.


def temporary_name(final):
    folder, name = os.path.split(os.path.abspath(final))
    return os.path.join(folder, f".{name}.partial-{os.getpid()}-{threading.get_ident()}")


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.unlink(path)


def move_into_place(temporary, final, overwrite):
    if os.path.lexists(final):
        if not overwrite:
            raise _console.Failure(f"{final}: exists (--overwrite replaces it)")
        if os.path.isdir(final) and not os.path.isdir(temporary):
            raise _console.Failure(f"{final}: is a folder")
        if os.path.isdir(final):
            remove(final)
    if os.path.isdir(temporary):
        os.rename(temporary, final)
    elif overwrite:
        os.replace(temporary, final)
    else:
        try:
            os.link(temporary, final)  # fails if another run made it meanwhile
        except FileExistsError:
            raise _console.Failure(f"{final}: exists (--overwrite replaces it)") from None
        except OSError:  # a file system without hard links
            os.rename(temporary, final)
            return
        os.unlink(temporary)



# Source lists.


def expand(sources, extensions, left_out=None):
    """The paths `sources` name: files as named, folders' entries whose names end with one of `extensions`
    (in name order; hidden ones never), glob patterns' matches. A missing file or an empty match raises
    Failure. When `left_out` is a list, the other files of those folders are added to it."""
    paths = []
    for source in sources:
        if os.path.isdir(source) and not source.endswith((".zarr", ".zarr" + os.sep)):
            for name in sorted(os.listdir(source)):
                if name.startswith("."):
                    continue
                path = os.path.join(source, name)
                if name.lower().endswith(extensions):
                    paths.append(path)
                elif left_out is not None and os.path.isfile(path):
                    left_out.append(path)
        elif os.path.lexists(source):
            paths.append(source)
        elif glob.has_magic(source):
            matches = sorted(glob.glob(source))
            if not matches:
                raise _console.Failure(f"{source}: matches no file")
            paths += matches
        else:
            raise _console.Failure(f"{source}: no such file or folder")
    return paths


def size(path):
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(path) for name in names)
    return os.path.getsize(path)
