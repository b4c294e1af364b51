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
