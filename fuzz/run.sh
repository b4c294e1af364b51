#!/usr/bin/env bash
# fuzz/run.sh SECONDS [JOBS]
#
# A bounded, coverage-guided AFL++ campaign against the real korva binary,
# built with AddressSanitizer and UndefinedBehaviorSanitizer. The fuzzer writes
# each input to a fixed file DIR/prog.asm and runs "korva DIR/prog", so the
# program is driven exactly as a user drives it (command line, files, exit
# status). JOBS instances (default 1) run side by side: one main (-M) and
# JOBS-1 secondaries (-S), each with its own DIR.
#
# Everything happens in a scratch directory that is removed at the end. What
# is worth keeping (crashes, hangs, the final statistics and the queue) is
# copied to $KORVA_FUZZ_RESULTS (default /tmp/korva-fuzz-results.PID) first.
#
# Needs: afl++ (Debian package afl++), clang or gcc.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [JOBS]" >&2
    exit 2
fi
SECONDS_BUDGET=$1
JOBS=${2:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
RESULTS=${KORVA_FUZZ_RESULTS:-/tmp/korva-fuzz-results.$$}

SCRATCH=$(mktemp -d /tmp/korva-fuzz.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]:-}"; do
        [ -n "$p" ] && kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT INT TERM

# --- Build: the program's own sources, no build system involved. ------------
CXX=""
for c in afl-clang-fast++ afl-g++-fast afl-clang++ afl-g++; do
    if command -v "$c" >/dev/null 2>&1; then CXX=$c; break; fi
done
if [ -z "$CXX" ]; then
    echo "afl++ is not installed (apt-get install -y afl++)" >&2
    exit 2
fi
BIN=$SCRATCH/korva-afl
# src/*.cpp, less the other programs that live there: the disassembler's
# modules (kvdis*.cpp) and any other file but main.cpp that defines main.
SOURCES=()
for f in "$ROOT"/src/*.cpp; do
    case $(basename "$f") in kvdis*) continue ;; esac
    if [ "$(basename "$f")" != main.cpp ] && grep -qE '^int main\(' "$f"; then
        continue
    fi
    SOURCES+=("$f")
done
# The version, as the CMake build gives it (src/version.h).
VERSION=$(sed -n 's/^project(korva VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
echo "building $BIN with $CXX"
AFL_QUIET=1 "$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=address,undefined -fno-sanitize-recover=all -DKORVA_VERSION="\"$VERSION\"" \
    -I"$ROOT/src" "${SOURCES[@]}" -o "$BIN"

# --- Campaign. ---------------------------------------------------------------
# A sanitizer report must end the process with a signal so that the fuzzer
# files it as a crash; leaks are not faults here (symbol nodes live until exit).
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1

OUT=$SCRATCH/out
mkdir -p "$OUT"
for ((i = 0; i < JOBS; i++)); do
    name=f$i
    mode=-S
    [ "$i" -eq 0 ] && mode=-M
    dir=$SCRATCH/run-$name
    mkdir -p "$dir"
    # korverr.tmp is appended to by every run with an error and would grow
    # without bound; the fuzzer's copy of it goes nowhere.
    ln -s /dev/null "$dir/korverr.tmp"
    afl-fuzz $mode "$name" -i "$HERE/corpus" -o "$OUT" -x "$HERE/dict" \
        -m none -t 2000 -V "$SECONDS_BUDGET" -f "$dir/prog.asm" \
        -- "$BIN" "$dir/prog" >"$SCRATCH/afl-$name.log" 2>&1 &
    PIDS+=($!)
done
echo "running $JOBS instance(s) for $SECONDS_BUDGET s in $SCRATCH"
status=0
for p in "${PIDS[@]}"; do
    wait "$p" || status=$?
done
PIDS=()

# --- Results. ----------------------------------------------------------------
# The fuzzer files as a crash every run that ends by a signal, and also every
# run of a sanitized program whose exit status is 23 or 86 (the codes it gives
# the leak and memory sanitizers). For korva those are ordinary statuses (23 or
# 86 erroneous lines), so every saved crash and hang is replayed here, outside
# the fuzzer, and counts only when it ends by a signal, runs past the time
# bound or leaves a sanitizer report.
mkdir -p "$RESULTS"
execs=0
for d in "$OUT"/*/; do
    n=$(basename "$d")
    mkdir -p "$RESULTS/$n"
    cp "$d/fuzzer_stats" "$RESULTS/$n/" 2>/dev/null || true
    cp "$SCRATCH/afl-$n.log" "$RESULTS/$n/afl.log" 2>/dev/null || true
    for kind in crashes hangs queue; do
        if [ -d "$d/$kind" ]; then
            cp -r "$d/$kind" "$RESULTS/$n/"
        fi
    done
    if [ -f "$d/fuzzer_stats" ]; then
        grep -E '^(run_time|execs_done|corpus_count|bitmap_cvg|edges_found|total_edges|saved_crashes|saved_hangs) ' \
            "$d/fuzzer_stats" | sed "s/^/$n: /" | tee -a "$RESULTS/summary.txt"
        e=$(awk '/^execs_done/ {print $3}' "$d/fuzzer_stats")
        execs=$((execs + e))
    fi
done
echo "total executions: $execs" | tee -a "$RESULTS/summary.txt"

mkdir -p "$SCRATCH/triage" "$RESULTS/faults"
triage=0
ASAN_OPTIONS=detect_leaks=0:symbolize=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
    python3 - "$BIN" "$SCRATCH/triage" "$RESULTS/faults" "$OUT" >"$SCRATCH/triage.txt" <<'PY' || triage=$?
import glob, os, shutil, subprocess, sys
binary, work, faults, out = sys.argv[1:5]
saved = sorted(glob.glob(out + "/*/crashes/id:*") + glob.glob(out + "/*/hangs/id:*"))
real = 0
for path in saved:
    shutil.copyfile(path, work + "/prog.asm")
    try:
        p = subprocess.run([binary, work + "/prog"], cwd=work, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=10)
        verdict = None
        if p.returncode < 0:
            verdict = "signal %d" % -p.returncode
        elif p.stderr:
            verdict = "report on stderr"
        err = p.stderr
    except subprocess.TimeoutExpired as e:
        verdict, err = "no end within 10 s", e.stderr or b""
    if verdict:
        real += 1
        name = "fault-%03d" % real
        shutil.copyfile(path, faults + "/" + name + ".asm")
        with open(faults + "/" + name + ".txt", "wb") as f:
            f.write((path + "\n" + verdict + "\n").encode() + err)
        print("FAULT %s: %s (%s)" % (name, verdict, path))
print("saved by the fuzzer: %d; real faults on replay: %d" % (len(saved), real))
sys.exit(1 if real else 0)
PY
tee -a "$RESULTS/summary.txt" <"$SCRATCH/triage.txt"
echo "results kept in $RESULTS"
if [ "$triage" -ne 0 ]; then
    exit 1
fi
exit "$status"
