#!/usr/bin/env bash
# fuzz/run_lsp.sh SECONDS [JOBS]
#
# A bounded AFL++ campaign against korva-lsp's framing and dispatcher. The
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

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [JOBS]" >&2
    exit 2
fi
SECONDS_BUDGET=$1
JOBS=${2:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
RESULTS=${KORVA_FUZZ_RESULTS:-/tmp/korva-lsp-fuzz-results.$$}

SCRATCH=$(mktemp -d /tmp/korva-lsp-fuzz.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]:-}"; do
        [ -n "$p" ] && kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT INT TERM

CXX=""
for c in afl-clang-fast++ afl-g++-fast afl-clang++ afl-g++; do
    if command -v "$c" >/dev/null 2>&1; then CXX=$c; break; fi
done
if [ -z "$CXX" ]; then
    echo "afl++ is not installed (apt-get install -y afl++)" >&2
    exit 2
fi

# korva itself, plain: the same sources as the fuzzing setup of the assembler.
KORVA=$SCRATCH/korva
SOURCES=()
for f in "$ROOT"/src/*.cpp; do
    case $(basename "$f") in kvdis*) continue ;; esac
    if [ "$(basename "$f")" != main.cpp ] && grep -qE '^int main\(' "$f"; then
        continue
    fi
    SOURCES+=("$f")
done
# The version, as CMake gives it.
VERSION=$(sed -n 's/^project(korva VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
c++ -std=c++17 -O2 -DKORVA_VERSION="\"$VERSION\"" -I"$ROOT/src" "${SOURCES[@]}" -o "$KORVA"

BIN=$SCRATCH/korva-lsp-afl
LSP_SOURCES=()
for f in "$ROOT"/lsp/*.cpp; do
    [ "$(basename "$f")" = main.cpp ] && continue
    LSP_SOURCES+=("$f")
done
# The assembler's tables, which the server's facts come from (korvalib).
for f in "${SOURCES[@]}"; do
    [ "$(basename "$f")" = main.cpp ] || LSP_SOURCES+=("$f")
done
DEFS=()
[ -f "$ROOT/lsp/format.cpp" ] && DEFS+=(-DKORVA_LSP_HAVE_FORMAT=1)
echo "building $BIN with $CXX"
AFL_QUIET=1 "$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=address,undefined -fno-sanitize-recover=all "${DEFS[@]}" \
    -DKORVA_VERSION="\"$VERSION\"" \
    -I"$ROOT/lsp" -I"$ROOT/src" "${LSP_SOURCES[@]}" "$HERE/lsp/fuzz_main.cpp" -o "$BIN"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:symbolize=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
# KORVA_LSP_FUZZ_RUNS=0: no document is assembled; the framing and the
# dispatcher alone.
if [ "${KORVA_LSP_FUZZ_RUNS:-1}" != 0 ]; then
    export KORVA_FUZZ_KORVA=$KORVA
fi

OUT=$SCRATCH/out
mkdir -p "$OUT"
for ((i = 0; i < JOBS; i++)); do
    name=l$i
    mode=-S
    [ "$i" -eq 0 ] && mode=-M
    # Each instance's server makes its private directories under its own TMPDIR.
    mkdir -p "$SCRATCH/tmp-$name"
    TMPDIR=$SCRATCH/tmp-$name afl-fuzz $mode "$name" -i "$HERE/lsp/corpus" -o "$OUT" -x "$HERE/lsp/dict" \
        -m none -t 5000 -V "$SECONDS_BUDGET" -- "$BIN" >"$SCRATCH/afl-$name.log" 2>&1 &
    PIDS+=($!)
done
echo "running $JOBS instance(s) for $SECONDS_BUDGET s in $SCRATCH"
status=0
for p in "${PIDS[@]}"; do
    wait "$p" || status=$?
done
PIDS=()

mkdir -p "$RESULTS"
execs=0
for d in "$OUT"/*/; do
    n=$(basename "$d")
    mkdir -p "$RESULTS/$n"
    cp "$d/fuzzer_stats" "$RESULTS/$n/" 2>/dev/null || true
    cp "$SCRATCH/afl-$n.log" "$RESULTS/$n/afl.log" 2>/dev/null || true
    for kind in crashes hangs queue; do
        [ -d "$d/$kind" ] && cp -r "$d/$kind" "$RESULTS/$n/"
    done
    if [ -f "$d/fuzzer_stats" ]; then
        grep -E '^(run_time|execs_done|corpus_count|bitmap_cvg|edges_found|total_edges|saved_crashes|saved_hangs) ' \
            "$d/fuzzer_stats" | sed "s/^/$n: /" | tee -a "$RESULTS/summary.txt"
        e=$(awk '/^execs_done/ {print $3}' "$d/fuzzer_stats")
        execs=$((execs + e))
    fi
done
echo "total executions: $execs" | tee -a "$RESULTS/summary.txt"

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
