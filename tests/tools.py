"""What a test script does when a tool it needs is missing."""

import os
import shutil
import sys

SKIP_STATUS = 77  # cmake/tools.cmake's KORVA_SKIP_STATUS


def need(tool, package):
    """The tool's path; without it the test skips (exit 77) naming the package,
    or fails in a build that requires every tool (KORVA_REQUIRE_TOOLS=1)."""
    path = tool if os.path.isabs(tool) and os.access(tool, os.X_OK) else shutil.which(tool)
    if path:
        return path
    if os.environ.get("KORVA_REQUIRE_TOOLS") == "1":
        print("FAILED: %s is missing (install the Debian package %s)" % (tool, package))
        sys.exit(1)
    print("SKIPPED: %s is missing (install the Debian package %s)" % (tool, package))
    sys.exit(SKIP_STATUS)


def need_selenium():
    """Stops the test as need() does when Debian's python3-selenium does not
    load in this Python; the test imports from selenium after it."""
    try:
        import selenium.webdriver  # noqa: F401
    except ImportError:
        verdict = "FAILED" if os.environ.get("KORVA_REQUIRE_TOOLS") == "1" else "SKIPPED"
        print("%s: selenium does not load in %s (install the Debian package python3-selenium)" % (verdict, sys.executable))
        sys.exit(1 if verdict == "FAILED" else SKIP_STATUS)
