#!/bin/sh
# Builds the VS Code extension package: build-vsix.sh OUTPUT.vsix
# Needs the npm packages of package-lock.json: run "npm ci" in this directory once.
# With SOURCE_DATE_EPOCH set, every entry of the package carries that time (vsce stamps
# the entries it makes with the time of the build), the mode 0644 whatever the checkout's
# umask, in the order of their names, so that one commit gives one package.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT.vsix" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
case $1 in
/*) out=$1 ;;
*) out=$(pwd)/$1 ;;
esac
vsce=$here/node_modules/@vscode/vsce/vsce
if [ ! -f "$vsce" ] || [ ! -d "$here/node_modules/vscode-languageclient" ]; then
    echo "$0: the npm packages are missing: run \"npm ci\" in $here" >&2
    exit 3
fi
mkdir -p "$(dirname "$out")"
cd "$here"
# No repository and no changelog to point at: the package is built for local installs.
node "$vsce" package --no-update-package-json --allow-missing-repository \
    --no-git-tag-version --out "$out"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    python3 - "$out" "$SOURCE_DATE_EPOCH" <<'EOF'
import sys, time, zipfile
path, epoch = sys.argv[1], int(sys.argv[2])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip file's dates start in 1980
with zipfile.ZipFile(path) as z:
    entries = [(i, z.read(i)) for i in z.infolist()]
entries.sort(key=lambda e: (e[0].filename != "[Content_Types].xml", e[0].filename))
with zipfile.ZipFile(path, "w") as z:
    for info, data in entries:
        info.date_time = stamp
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        z.writestr(info, data)
EOF
fi
