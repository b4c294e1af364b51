#!/bin/sh
# Builds the VS Code extension package: build-vsix.sh OUTPUT.vsix
# Needs the npm packages of package-lock.json: run "npm ci" in this directory once.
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
exec node "$vsce" package --no-update-package-json --allow-missing-repository \
    --no-git-tag-version --out "$out"
