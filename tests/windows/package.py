#!/usr/bin/env python3
"""The packages for Windows: cpack in the build for Windows makes the zip and the installer.

usage: package.py WINDOWS_DIR PREFIX

The zip: one folder with bin\\korva.exe, bin\\korva-dis.exe and bin\\korva-lsp.exe, the
manual and the man pages as text, the examples, the editor files, LICENSE and the CMake
package; nothing of the Debian layout (no usr\\, no lintian overrides, no compressed man
pages); every link of its documents resolves inside it; its korva.exe assembles an example
under Wine to the example's own hex file, and its korva-lsp.exe prints its version. find_package(korva) finds the unpacked folder from a project
configured with the MinGW toolchain file, and korva_add_program() runs its korva.exe
through Wine (CMAKE_CROSSCOMPILING_EMULATOR): the image of a good source, and a failed
build without an image for a source with an error.

The installer: a 64-bit program (a 32-bit one would "succeed" under a 64-bit Wine and
install nothing), installed silently into a folder of the prefix; the three programs are in
its bin\\ and korva.exe assembles the example; the silent uninstall removes it again. It leaves PATH as it
was (it offers no PATH entry)."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import wine
from wine import read

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FOLDER = "korva-1.0.0-windows-x64"
REQUIRED = ["bin/korva.exe", "bin/korva-dis.exe", "bin/korva-lsp.exe", "README.md", "LICENSE",
            "docs/manual.md", "docs/korva-dis.md", "docs/building.md", "docs/editors.md",
            "docs/korva.1.txt", "docs/korva-dis.1.txt", "docs/korva-lsp.1.txt",
            "docs/examples/hello.asm", "examples/blink5602.asm", "examples/blink5602.hex",
            "editors/vim/ftdetect/korva.vim", "editors/vim/compiler/korva.vim",
            "editors/nvim/lua/korva.lua", "cmake/korvaConfig.cmake",
            "cmake/korvaConfigVersion.cmake", "cmake/korva-run.cmake"]
FORBIDDEN = re.compile(r"(^|/)usr/|lintian|\.gz$|(^|/)copyright$|changelog")

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)



def assemble(prefix, exe, work):
    """Runs exe (a Windows path) on a copy of the example in work; (status, hex bytes)."""
    os.makedirs(work, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "examples", "blink5602.asm"), work)
    r = wine.batch(prefix, os.path.join(work, "run.bat"),
                   ["cd /d " + wine.dos(work), '"%s" blink5602 > out.txt' % exe,
                    "echo %ERRORLEVEL% > status.txt"])
    try:
        return int(read(os.path.join(work, "status.txt")).split()[0]), read(os.path.join(work, "blink5602.hex"))
    except (OSError, ValueError, IndexError):
        return None, r.stdout + r.stderr


def check_zip(prefix, path, top):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        check(z.testzip() is None, "every member's CRC is right")
        z.extractall(top)
    check(all(n.startswith(FOLDER + "/") for n in names), "one folder %s: %s" % (FOLDER, names[:3]))
    files = [n[len(FOLDER) + 1:] for n in names if not n.endswith("/")]
    for f in REQUIRED:
        check(f in files, "the zip holds " + f)
    check([f for f in files if FORBIDDEN.search(f)] == [],
          "nothing of the Debian layout: %s" % [f for f in files if FORBIDDEN.search(f)])
    unpacked = os.path.join(top, FOLDER)
    # Every relative link of the documents names a file or folder of the zip.
    link = re.compile(r"\]\(([^()\s]+)\)")
    checked = 0
    for f in files:
        if not f.endswith(".md"):
            continue
        text = read(os.path.join(unpacked, f)).decode("utf-8")
        for target in link.findall(text):
            if "://" in target or target.startswith("mailto:"):
                continue
            target = target.split("#")[0]
            if target:
                checked += 1
                check(os.path.exists(os.path.join(unpacked, os.path.dirname(f), target)),
                      "%s links to %s, which the zip lacks" % (f, target))
    check(checked > 8, "the documents' links were read (%d)" % checked)
    man = read(os.path.join(unpacked, "docs", "korva.1.txt")).decode("utf-8")
    check("SYNOPSIS" in man and "\x1b" not in man and "\b" not in man, "korva.1.txt is plain text")
    status, hexfile = assemble(prefix, wine.dos(os.path.join(unpacked, "bin", "korva.exe")),
                               os.path.join(top, "zip-run"))
    check(status == 0 and hexfile == read(os.path.join(ROOT, "examples", "blink5602.hex")),
          "the zip's korva.exe assembles the example: %r %r" % (status, hexfile[:200]))
    lsp = wine.run(prefix, [os.path.join(unpacked, "bin", "korva-lsp.exe"), "--version"], timeout=60)
    check(lsp.returncode == 0 and lsp.stdout == b"korva-lsp 1.0.0\r\n",
          "the zip's korva-lsp.exe runs: %r" % lsp.stdout)
    return unpacked


def check_find_package(prefix, unpacked, top):
    project = os.path.join(top, "consumer")
    os.makedirs(os.path.join(project, "src"))
    shutil.copy(os.path.join(ROOT, "examples", "blink5602.asm"), os.path.join(project, "src", "blink.asm"))
    with open(os.path.join(project, "src", "broken.asm"), "w") as f:
        f.write(".DEVICE ZEV5602\n        JMP     NOWHERE\n        END\n")
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.20)\nproject(firmware NONE)\n"
                "find_package(korva 1.0 REQUIRED)\n"
                "message(STATUS \"korva: $<TARGET_FILE:korva::korva>\")\n"
                "file(GENERATE OUTPUT korva-path.txt CONTENT \"$<TARGET_FILE:korva::korva>\")\n"
                "korva_add_program(blink SOURCE src/blink.asm)\n"
                "if(BROKEN)\n  korva_add_program(broken SOURCE src/broken.asm)\nendif()\n")
    build = os.path.join(project, "build")
    e = wine.env(prefix)
    conf = subprocess.run(["cmake", "-S", project, "-B", build,
                           "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-w64-x86_64.cmake"),
                           "-DCMAKE_PREFIX_PATH=" + unpacked,
                           "-DCMAKE_CROSSCOMPILING_EMULATOR=" + wine.need("wine", "wine")],
                          env=e, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(conf.returncode == 0, "the project configures: " + conf.stdout[-1500:])
    if conf.returncode != 0:
        return
    check(read(os.path.join(build, "korva-path.txt")).decode() ==
          os.path.join(unpacked, "bin", "korva.exe"), "korva::korva is the zip's bin/korva.exe")
    make = subprocess.run(["cmake", "--build", build], env=e, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    check(make.returncode == 0, "the project builds: " + make.stdout[-1500:])
    check(read(os.path.join(build, "korva", "blink", "blink.hex")) ==
          read(os.path.join(ROOT, "examples", "blink5602.hex")), "blink.hex is the example's image")
    check(read(os.path.join(build, "korva", "blink", "korvfin.tmp")) == b"No Errors\r\n",
          "korva.exe left its summary in the work directory")
    subprocess.run(["cmake", "-DBROKEN=ON", build], env=e, stdout=subprocess.DEVNULL)
    broken = subprocess.run(["cmake", "--build", build], env=e, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    check(broken.returncode != 0 and "errors on 1 line(s)" in broken.stdout
          and not os.path.exists(os.path.join(build, "korva", "broken", "broken.hex")),
          "an error fails the build and leaves no image: " + broken.stdout[-1500:])


def pe_machine(path):
    data = read(path)
    at = struct.unpack_from("<I", data, 0x3C)[0]
    return data[at:at + 4] == b"PE\0\0" and struct.unpack_from("<H", data, at + 4)[0]


def check_installer(prefix, path, top):
    check(pe_machine(path) == 0x8664, "the installer is a 64-bit program (machine %r)" % pe_machine(path))
    target = "C:\\korva-package-test"
    folder = os.path.join(prefix, "drive_c", "korva-package-test")
    shutil.rmtree(folder, ignore_errors=True)
    path_before = wine.run(prefix, ["reg", "query", "HKCU\\Environment"], timeout=60).stdout
    inst = wine.run(prefix, [wine.dos(path), "/S", "/D=" + target], timeout=300)
    check(inst.returncode == 0, "the silent install ends with 0 (%d)" % inst.returncode)
    exe = os.path.join(folder, "bin", "korva.exe")
    check(all(os.path.isfile(os.path.join(folder, "bin", p))
              for p in ("korva.exe", "korva-dis.exe", "korva-lsp.exe")),
          "the install has bin\\korva.exe, bin\\korva-dis.exe and bin\\korva-lsp.exe")
    if os.path.isfile(exe):
        status, hexfile = assemble(prefix, target + "\\bin\\korva.exe", os.path.join(top, "installed-run"))
        check(status == 0 and hexfile == read(os.path.join(ROOT, "examples", "blink5602.hex")),
              "the installed korva.exe assembles the example: %r %r" % (status, hexfile[:200]))
    check(wine.run(prefix, ["reg", "query", "HKCU\\Environment"], timeout=60).stdout == path_before,
          "the install leaves the user's environment (PATH) alone")
    # The uninstaller runs in place (_?=) so that it ends before the check.
    un = wine.run(prefix, [target + "\\Uninstall.exe", "/S", "_?=" + target], timeout=300)
    check(un.returncode == 0 and not os.path.exists(exe),
          "the silent uninstall removes korva.exe (%d)" % un.returncode)
    shutil.rmtree(folder, ignore_errors=True)


def main():
    windir, prefix = sys.argv[1:3]
    wine.need("wine", "wine")
    wine.need("makensis", "nsis")
    top = tempfile.mkdtemp(prefix="package-", dir=os.getcwd())
    pack = subprocess.run(["cpack", "-G", "ZIP;NSIS", "--config",
                           os.path.join(windir, "CPackConfig.cmake"), "-B", os.path.join(top, "out")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(pack.returncode == 0, "cpack makes both packages: " + pack.stdout[-2000:])
    zip_path = os.path.join(top, "out", FOLDER + ".zip")
    exe_path = os.path.join(top, "out", FOLDER + ".exe")
    if os.path.isfile(zip_path):
        unpacked = check_zip(prefix, zip_path, os.path.join(top, "zip"))
        check_find_package(prefix, unpacked, top)
    else:
        check(False, "the zip " + zip_path)
    if os.path.isfile(exe_path):
        check_installer(prefix, exe_path, top)
    else:
        check(False, "the installer " + exe_path)
    if failures:
        print("%d check(s) failed; the files are in %s" % (len(failures), top))
        return 1
    shutil.rmtree(top)
    print("the zip and the installer hold and install what they must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
