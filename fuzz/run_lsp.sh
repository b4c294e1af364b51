#!/usr/bin/env bash
# fuzz/run_lsp.sh SECONDS [JOBS]
#
# A bounded AFL++ campaign against korva-lsp's framing and method table. The
# fuzzing build (fuzz/lsp/fuzz_main.cpp) reads a whole session from standard
# input and feeds it to the server in small pieces; the documents of the
# session are assembled by a korva program built from src/ (without
# instrumentation: the target is the server), and the session is fed a second
# time once the runs have ended, so that every request also meets real results.
# Built with AddressSanitizer and UndefinedBehaviorSanitizer. JOBS instances
# (default 1): one main (-M), the others secondaries (-S).
#
# Results (statistics, queue, crashes, hangs, summary.txt) are copied to
# $KORVA_FUZZ_RESULTS (default /tmp/korva-lsp-fuzz-results.PID); the scratch
# directory is removed. Exits 1 when a saved input is a real fault on replay.
#
# KORVA_LSP_FUZZ_RUNS=0 fuzzes without assembling (see below).
#
# Needs: afl++ (Debian package afl++), nlohmann-json3-dev.
set -euo pipefail

. "$(dirname "$0")/common.sh"
fuzz_setup "$0" /tmp/korva-lsp-fuzz "/tmp/korva-lsp-fuzz-results.$$" "$@"

fuzz_cxx

# korva itself, plain: the same sources as the fuzzing setup of the assembler.
KORVA=$SCRATCH/korva
korva_sources
c++ -std=c++17 -O2 -DKORVA_VERSION="\"$VERSION\"" -I"$ROOT/src" "${SOURCES[@]}" -o "$KORVA"

BIN=$SCRATCH/korva-lsp-afl
LSP_SOURCES=()
for f in "$ROOT"/lsp/*.cpp "$ROOT"/lsp/*/*.cpp; do
    [ "$(basename "$f")" = main.cpp ] && continue
    LSP_SOURCES+=("$f")
done
# The assembler's tables, which the server's facts come from (korvalib), and
# korva-dis's classification of the forms by operand layout (kvdislib).
for f in "${SOURCES[@]}"; do
    [ "$(basename "$f")" = main.cpp ] || LSP_SOURCES+=("$f")
done
LSP_SOURCES+=("$ROOT/src/kvdis.cpp")
echo "building $BIN with $CXX"
AFL_QUIET=1 "$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer -pthread \
    -fsanitize=address,undefined -fno-sanitize-recover=all \
    -DKORVA_VERSION="\"$VERSION\"" \
    -I"$ROOT/lsp" -I"$ROOT/src" "${LSP_SOURCES[@]}" "$HERE/lsp/fuzz_main.cpp" -o "$BIN"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:symbolize=0:allocator_may_return_null=1
fuzz_env
# KORVA_LSP_FUZZ_RUNS=0: no document is assembled; the framing, the method
# table and the features alone.
if [ "${KORVA_LSP_FUZZ_RUNS:-1}" != 0 ]; then
    export KORVA_FUZZ_KORVA=$KORVA
fi

fuzz_instance() {
    # Each instance's server makes its private directories under its own TMPDIR.
    mkdir -p "$SCRATCH/tmp-$1"
    TMPDIR=$SCRATCH/tmp-$1 afl-fuzz "$2" "$1" -i "$HERE/lsp/corpus" -o "$OUT" -x "$HERE/lsp/dict" \
        -m none -t 5000 -V "$SECONDS_BUDGET" -- "$BIN" >"$SCRATCH/afl-$1.log" 2>&1 &
}
fuzz_campaign l

fuzz_results

# Every saved crash and hang is replayed outside the fuzzer: it counts when it
# ends by a signal, leaves a sanitizer report or runs past 20 s; private
# directories left behind in TMPDIR count too.
mkdir -p "$SCRATCH/replay" "$RESULTS/faults"
real=0
saved=0
for f in "$OUT"/*/crashes/id:* "$OUT"/*/hangs/id:*; do
    [ -e "$f" ] || continue
    saved=$((saved + 1))
    set +e
    ASAN_OPTIONS=detect_leaks=1:symbolize=1:abort_on_error=1 TMPDIR=$SCRATCH/replay \
        timeout 20 "$BIN" <"$f" >/dev/null 2>"$SCRATCH/replay.err"
    rc=$?
    set -e
    if [ "$rc" -ne 0 ] || [ -s "$SCRATCH/replay.err" ] || [ -n "$(ls -A "$SCRATCH/replay")" ]; then
        real=$((real + 1))
        cp "$f" "$RESULTS/faults/fault-$real"
        { echo "$f: status $rc"; cat "$SCRATCH/replay.err"; } >"$RESULTS/faults/fault-$real.txt"
        echo "FAULT fault-$real: status $rc ($f)"
        rm -rf "${SCRATCH:?}/replay"/*
    fi
done
echo "saved by the fuzzer: $saved; real faults on replay: $real" | tee -a "$RESULTS/summary.txt"
echo "results kept in $RESULTS"
[ "$real" -ne 0 ] && exit 1
exit "$status"
