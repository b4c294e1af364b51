#!/usr/bin/env python3
"""The Wine prefix of the Windows tests: prefix.py start PREFIX | stop PREFIX.

start: creates or updates the prefix and leaves a persistent wineserver running, with
Wine's services started by wineboot; every stream of theirs is /dev/null, so that a later
run whose output a test captures finds them running and neither starts nor waits for them.
stop: ends the wineserver and every Wine process of the prefix."""

import os
import subprocess
import sys

import wine


def main():
    action, prefix = sys.argv[1], os.path.abspath(sys.argv[2])
    wine.need("wine", "wine")
    server = wine.need("wineserver", "wine")
    env = wine.env(prefix)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=env)
    if action == "stop":
        subprocess.run([server, "-k"], timeout=60, **quiet)
        subprocess.run([server, "-w"], timeout=60, **quiet)
        print("the wineserver of %s has ended" % prefix)
        return 0
    os.makedirs(env["HOME"], exist_ok=True)
    # -p: the server stays until "stop", however long no program runs.
    subprocess.run([server, "-p"], timeout=60, **quiet)
    boot = subprocess.run([wine.need("wine", "wine"), "wineboot", "-u"], timeout=300, **quiet)
    # A captured run now returns at once: the services hold /dev/null, not its pipes.
    probe = wine.run(prefix, ["cmd", "/c", "echo", "ready"], timeout=60)
    ok = boot.returncode == 0 and probe.stdout.strip() == b"ready"
    print("wineboot: %d, cmd: %r" % (boot.returncode, probe.stdout))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
