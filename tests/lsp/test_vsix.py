#!/usr/bin/env python3
"""Builds the VS Code extension's package with editors/vscode/build-vsix.sh and checks what
it holds: the extension's own files, every runtime dependency of the lock file and nothing
of the development ones, a manifest that activates on korva sources only and contributes the
language, grammar, problem matcher, settings and commands that extension.js registers, and
runtime modules that load from the unpacked package.

With --server KORVA_LSP the semantic token types and modifiers the manifest declares are
checked against the legend the server sends: the extension declares nothing the server does
not serve.

usage: test_vsix.py EXTENSION_DIR [--server KORVA_LSP]"""

import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tools import need  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def server_capabilities(server):
    """What korva-lsp answers to initialize, asked over its pipes."""
    def frame(msg):
        body = json.dumps(msg).encode()
        return b"Content-Length: %d\r\n\r\n" % len(body) + body
    talk = (frame({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                   "params": {"capabilities": {}}})
            + frame({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
            + frame({"jsonrpc": "2.0", "method": "exit"}))
    out = subprocess.run([server], input=talk, stdout=subprocess.PIPE, timeout=60).stdout
    while out:
        head, _, rest = out.partition(b"\r\n\r\n")
        n = int(re.search(rb"Content-Length: *(\d+)", head).group(1))
        msg, out = json.loads(rest[:n]), rest[n:]
        if msg.get("id") == 1:
            return msg["result"]["capabilities"]
    return {}


def check_semantic_tokens(manifest, server):
    """The token types and modifiers the manifest declares or gives scopes to are the
    server's (VS Code's own standard ones need no declaration)."""
    legend = server_capabilities(server).get("semanticTokensProvider", {}).get("legend", {})
    types, mods = set(legend.get("tokenTypes", [])), set(legend.get("tokenModifiers", []))
    check(types and mods, "the server sends a semantic token legend")
    c = manifest.get("contributes", {})
    declared_types = {t["id"] for t in c.get("semanticTokenTypes", [])}
    declared_mods = {m["id"] for m in c.get("semanticTokenModifiers", [])}
    check(declared_types and declared_types <= types,
          "declared token types %s are the server's %s" % (sorted(declared_types), sorted(types)))
    check(declared_mods and declared_mods <= mods, "declared token modifiers %s are the server's %s"
          % (sorted(declared_mods), sorted(mods)))
    for scopes in c.get("semanticTokenScopes", []):
        for key in scopes.get("scopes", {}):
            t, *m = key.split(".")
            check(t in types and set(m) <= mods, "the scope rule %s names the server's tokens" % key)


def main():
    src = os.path.abspath(sys.argv[1])
    server = sys.argv[sys.argv.index("--server") + 1] if "--server" in sys.argv else None
    node = need("node", "nodejs")
    if not os.path.isdir(os.path.join(src, "node_modules", "@vscode", "vsce")):
        # The packages come from npm ("npm ci" in editors/vscode, as .ci/run does).
        msg = "the npm packages of %s are missing (run npm ci there)" % src
        if os.environ.get("KORVA_REQUIRE_TOOLS") == "1":
            print("FAILED:", msg)
            sys.exit(1)
        print("SKIPPED:", msg)
        sys.exit(77)

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out dir", "korva-zevx.vsix")
        run = subprocess.run(["sh", os.path.join(src, "build-vsix.sh"), out],
                             cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=240)
        print(run.stdout[-3000:])
        check(run.returncode == 0, "build-vsix.sh exits 0 (got %d)" % run.returncode)
        check(os.path.isfile(out), "the package is written where asked")
        if failures:
            return
        with zipfile.ZipFile(out) as z:
            names = z.namelist()
            check(z.testzip() is None, "every member's CRC is right")
            manifest = json.loads(z.read("extension/package.json"))
            vsixmanifest = z.read("extension.vsixmanifest").decode()
            z.extractall(os.path.join(tmp, "unpacked"))
        ext = os.path.join(tmp, "unpacked", "extension")
        files = set(n[len("extension/"):] for n in names if n.startswith("extension/"))

        # The extension's own files.
        for f in ["extension.js", "package.json", "language-configuration.json",
                  "syntaxes/korva.tmLanguage.json", "LICENSE.txt", "readme.md"]:
            check(f in files, "the package holds " + f)
        for f in ["extension.js", "language-configuration.json", "syntaxes/korva.tmLanguage.json"]:
            with open(os.path.join(src, f), "rb") as a, open(os.path.join(ext, f), "rb") as b:
                check(a.read() == b.read(), f + " is packed unchanged")

        # Runtime dependencies in, development ones and build or test files out.
        with open(os.path.join(src, "package-lock.json")) as f:
            lock = json.load(f)["packages"]
        runtime = [p for p, info in lock.items() if p and not info.get("dev")]
        dev = [p for p, info in lock.items() if p and info.get("dev")]
        check(any(p.endswith("node_modules/vscode-languageclient") for p in runtime),
              "vscode-languageclient is a runtime dependency")
        for p in runtime:
            check(p + "/package.json" in files, "runtime dependency %s is packed" % p)
        for p in dev:
            check(not any(f.startswith(p + "/") for f in files),
                  "development dependency %s is left out" % p)
        junk = re.compile(r"(^|/)(tests?|\.github)/|\.ts$|\.map$|\.vsix$|(^|/)package-lock\.json$"
                          r"|^build-vsix\.sh$|^CMakeLists\.txt$|^\.vscodeignore$|^\.gitignore$")
        check([f for f in files if junk.search(f)] == [], "no build, test or dev files: %s"
              % sorted(f for f in files if junk.search(f))[:10])

        # The manifest.
        check(manifest.get("activationEvents") == ["onLanguage:korva"],
              "activated for korva sources only: %s" % manifest.get("activationEvents"))
        check(os.path.normpath(manifest.get("main", "")) == "extension.js", "main is extension.js")
        deps = manifest.get("dependencies", {})
        check(all(re.fullmatch(r"\d+\.\d+\.\d+", v) for v in deps.values()) and deps,
              "dependencies pinned to exact versions: %s" % deps)
        c = manifest.get("contributes", {})
        langs = [l for l in c.get("languages", []) if l.get("id") == "korva"]
        check(len(langs) == 1 and os.path.normpath(langs[0].get("configuration", "")) in files,
              "the language korva and its configuration")
        grammars = [g for g in c.get("grammars", []) if g.get("language") == "korva"]
        check(len(grammars) == 1 and os.path.normpath(grammars[0].get("path", "")) in files,
              "the grammar of korva")
        matchers = [m for m in c.get("problemMatchers", []) if m.get("name") == "korva"]
        check(len(matchers) == 1 and matchers[0]["pattern"]["regexp"].startswith("^ERROR "),
              "the problem matcher $korva")
        props = c.get("configuration", {}).get("properties", {})
        check(props.get("korva.serverPath", {}).get("default") == "korva-lsp",
              "setting korva.serverPath defaults to korva-lsp on PATH")
        commands = {cmd["command"] for cmd in c.get("commands", [])}
        check("korva.showListing" in commands, "the command korva.showListing")
        with open(os.path.join(ext, "extension.js")) as f:
            code = f.read()
        registered = set(re.findall(r"registerCommand\(\s*'([^']+)'", code))
        check(registered == commands, "extension.js registers exactly the contributed commands:"
              " %s vs %s" % (sorted(registered), sorted(commands)))
        used = set(re.findall(r"get(?:Configuration\('korva'\)\.get)?\('([\w.]+)'", code))
        check("serverPath" in used, "extension.js reads the setting korva.serverPath")
        for key in used:
            check("korva." + key in props, "setting korva.%s is contributed" % key)
        for req in ["korva/measure", "korva/listing"]:
            check("'%s'" % req in code, "extension.js sends %s" % req)
        if server:
            check_semantic_tokens(manifest, server)
        check('Version="%s"' % manifest["version"] in vsixmanifest
              and "korva-zevx" in vsixmanifest, "extension.vsixmanifest names the extension")

        # Every module extension.js requires, but VS Code's own, resolves inside the package,
        # and the protocol library under the client loads there.
        requires = [r for r in re.findall(r"require\('([^']+)'\)", code)
                    if r not in ("vscode", "path")]
        check("vscode-languageclient/node" in requires, "extension.js requires the client")
        script = ("const p = %s; for (const r of p) require.resolve(r, {paths: [%s]});"
                  " require(require.resolve('vscode-languageserver-protocol/node', {paths:"
                  " [require.resolve('vscode-languageclient/package.json', {paths: [%s]})]}));"
                  % (json.dumps(requires), json.dumps(ext), json.dumps(ext)))
        env = dict(os.environ, NODE_PATH="")
        r = subprocess.run([node, "-e", script], cwd=tmp, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        check(r.returncode == 0, "runtime modules load from the package: " + r.stdout[-800:])
        check(subprocess.run([node, "--check", os.path.join(ext, "extension.js")]).returncode
              == 0, "extension.js parses")


main()
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("the package holds what it must")
