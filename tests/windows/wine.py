"""Running korva's Windows programs under Wine, for the tests in this directory.

As a program, `wine.py PREFIX PROGRAM [ARGS...]` runs PROGRAM under Wine with the
environment of env(PREFIX), in its own place (the protocol tests' client starts
korva-lsp.exe so, tests/lsp/lsp_client.cpp).

Every program runs with the environment of env(): one Wine prefix in the build tree
(WINEPREFIX, and HOME beside it), prepared once by prefix.py start (the CTest fixture
that starts the wineserver and Wine's own services with their standard streams on
/dev/null, so that no captured run waits for them) and stopped by prefix.py stop;
a UTF-8 locale, in which Wine maps any file name; no display; Wine's own messages off.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import need  # noqa: E402,F401  (re-exported for the scripts)


def env(prefix):
    e = dict(os.environ)
    e.pop("DISPLAY", None)
    e.pop("WAYLAND_DISPLAY", None)
    e.update({
        "WINEPREFIX": prefix,
        "HOME": prefix + "-home",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "WINEDEBUG": "-all",
        # No .NET and no HTML engine to install: the programs are console programs.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    return e


def dos(path):
    """The name under which Wine's programs see a file of this machine (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(prefix, args, cwd=None, timeout=600, stdin=subprocess.DEVNULL, extra_env=None):
    """Runs `wine ARGS...`; its standard output and error (Wine's own lines among them)."""
    wine = need("wine", "wine")
    e = env(prefix)
    e.update(extra_env or {})
    return subprocess.run([wine] + list(args), cwd=cwd, env=e, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def batch(prefix, path, lines, timeout=600, extra_env=None):
    """Writes the lines as a batch file (CR LF) and runs it with Wine's cmd. Wine's cmd
    reads a batch file in the console's code page, whatever chcp says: a name beyond
    ASCII reaches it through the environment (extra_env, "%NAME%" in a line)."""
    with open(path, "wb") as f:
        f.write(b"@echo off\r\n" + b"".join(l.encode("utf-8") + b"\r\n" for l in lines))
    return run(prefix, ["cmd", "/c", dos(path)], cwd=os.path.dirname(path), timeout=timeout,
               extra_env=extra_env)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(top):
    """Every file below top: its path relative to top, and its bytes."""
    files = {}
    for base, dirs, names in os.walk(top):
        for n in names:
            p = os.path.join(base, n)
            files[os.path.relpath(p, top)] = read(p)
    return files


if __name__ == "__main__":
    wine = need("wine", "wine")
    os.execve(wine, [wine] + sys.argv[2:], env(os.path.abspath(sys.argv[1])))
