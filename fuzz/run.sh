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

. "$(dirname "$0")/common.sh"
fuzz_setup "$0" /tmp/korva-fuzz "/tmp/korva-fuzz-results.$$" "$@"

# --- Build: the program's own sources, no build system involved. ------------
fuzz_cxx
BIN=$SCRATCH/korva-afl
korva_sources
echo "building $BIN with $CXX"
AFL_QUIET=1 "$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=address,undefined -fno-sanitize-recover=all -DKORVA_VERSION="\"$VERSION\"" \
    -I"$ROOT/src" "${SOURCES[@]}" -o "$BIN"

# --- Campaign. ---------------------------------------------------------------
# A sanitizer report must end the process with a signal so that the fuzzer
# files it as a crash; leaks are not faults here (symbol nodes live until exit).
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=0:allocator_may_return_null=1
fuzz_env

fuzz_instance() {
    local dir=$SCRATCH/run-$1
    mkdir -p "$dir"
    # korverr.tmp is appended to by every run with an error and would grow
    # without bound; the fuzzer's copy of it goes nowhere.
    ln -s /dev/null "$dir/korverr.tmp"
    afl-fuzz "$2" "$1" -i "$HERE/corpus" -o "$OUT" -x "$HERE/dict" \
        -m none -t 2000 -V "$SECONDS_BUDGET" -f "$dir/prog.asm" \
        -- "$BIN" "$dir/prog" >"$SCRATCH/afl-$1.log" 2>&1 &
}
fuzz_campaign f

# --- Results. ----------------------------------------------------------------
# The fuzzer files as a crash every run that ends by a signal, and also every
# run of a sanitized program whose exit status is 23 or 86 (the codes it gives
# the leak and memory sanitizers). For korva those are ordinary statuses (23 or
# 86 erroneous lines), so every saved crash and hang is replayed here, outside
# the fuzzer, and counts only when it ends by a signal, runs past the time
# bound or leaves a sanitizer report.
fuzz_results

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
