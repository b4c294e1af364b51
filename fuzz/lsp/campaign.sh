#!/usr/bin/env bash
# fuzz/lsp/campaign.sh SECONDS [JOBS]
#
# A bounded AFL++ campaign of the in-process fuzzing of korva-lsp (harness.h),
# built with AddressSanitizer and UndefinedBehaviorSanitizer: JOBS instances
# (default: one per core, nproc) for SECONDS, the seq mode on the even ones
# and the raw mode on the odd ones, each mode with one main (-M) and the rest
# secondaries (-S), all with the dictionary of the method table and the
# protocol's fields. Then it prints, for each instance and in total, the
# executions (execs_done), the edges (edges_found of total_edges in the
# bitmap) and the faults (saved crashes and hangs), and replays every saved
# input outside the fuzzer with leak detection on: a replay that ends by a
# signal, with a nonzero status or with a sanitizer's report is a real fault.
#
# The build tree is $KORVA_LSP_FUZZ_BUILD (default build-lsp-fuzz/ in the
# source tree), made with AFL++'s compilers (afl-clang-fast, afl-clang-fast++)
# and -DKORVA_FUZZ_AFL=ON; it is kept, so that the next campaign builds only
# what changed. Results (statistics, queues, crashes, hangs, summary.txt)
# are copied to $KORVA_FUZZ_RESULTS (default /tmp/korva-lsp-fuzz-results.PID).
# Exits 1 when a real fault was found.
#
# Run it niced when the machine is shared: nice -n 19 fuzz/lsp/campaign.sh 1800
#
# Needs: afl++ (Debian package afl++), cmake, nlohmann-json3-dev.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../common.sh"
fuzz_setup "$0" /tmp/korva-lsp-fuzz "/tmp/korva-lsp-fuzz-results.$$" "${1:-}" "${2:-$(nproc)}"

for tool in afl-clang-fast afl-clang-fast++ afl-fuzz; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing (apt-get install -y afl++)" >&2
        exit 2
    fi
done

BUILD=${KORVA_LSP_FUZZ_BUILD:-$ROOT/build-lsp-fuzz}
echo "building the targets in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_C_COMPILER=afl-clang-fast -DCMAKE_CXX_COMPILER=afl-clang-fast++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVA_SANITIZE=ON -DKORVA_FUZZ_AFL=ON -DKORVA_TESTS=OFF \
    -DKORVA_WEB=OFF -DKORVA_WINDOWS=OFF >"$SCRATCH/cmake.log" 2>&1 || {
    cat "$SCRATCH/cmake.log" >&2
    exit 2
}
AFL_QUIET=1 cmake --build "$BUILD" -j "${KORVA_FUZZ_BUILD_JOBS:-6}" \
    --target korva-lsp-fuzz-raw korva-lsp-fuzz-seq korva-lsp-fuzz-seeds >"$SCRATCH/build.log" 2>&1 || {
    tail -50 "$SCRATCH/build.log" >&2
    exit 2
}
BIN=$BUILD/fuzz/lsp

# The servers' private directories: in memory where there is room, in a
# directory of the campaign's own, which goes with it (an instance that
# afl-fuzz kills leaves what its execution had made).
if [ -w /dev/shm ]; then
    SERVER_TMP=$(mktemp -d /dev/shm/korva-lsp-campaign.XXXXXX)
else
    SERVER_TMP=$SCRATCH/server-tmp
    mkdir -p "$SERVER_TMP"
fi
export KORVA_LSP_FUZZ_TMPDIR=$SERVER_TMP
campaign_cleanup() {
    fuzz_cleanup
    rm -rf "$SERVER_TMP"
}
trap campaign_cleanup EXIT INT TERM

fuzz_env
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:symbolize=0:allocator_may_return_null=1
# Each mode's seeds and the dictionary, from the recordings and the method
# table (every seed is run once on the way: a fault there stops the campaign).
SEEDS=$SCRATCH/seeds
"$BIN/korva-lsp-fuzz-seeds" "$SEEDS"

mode_of() { if (($1 % 2 == 0)); then echo seq; else echo raw; fi; }

fuzz_instance() {
    local name=$1 mode
    mode=$(mode_of "${name#i}")
    local role=-S
    # The first instance of each mode is its main.
    if [ "${name#i}" -lt 2 ]; then role=-M; fi
    mkdir -p "$OUT/$mode"
    afl-fuzz "$role" "$name" -i "$SEEDS/$mode" -o "$OUT/$mode" -x "$SEEDS/dict" -m none -t 5000 \
        -V "$SECONDS_BUDGET" -- "$BIN/korva-lsp-fuzz-$mode" >"$SCRATCH/afl-$name.log" 2>&1 &
}
export AFL_NO_AFFINITY=1 # the cores are shared: the scheduler places the instances
fuzz_campaign i

# --- the figures
mkdir -p "$RESULTS"
summary=$RESULTS/summary.txt
: >"$summary"
total_execs=0 total_crashes=0 total_hangs=0
for mode in seq raw; do
    [ -d "$OUT/$mode" ] || continue
    execs=0 crashes=0 hangs=0 edges=0 total_edges=0
    for d in "$OUT/$mode"/*/; do
        n=$(basename "$d")
        [ -f "$d/fuzzer_stats" ] || continue
        mkdir -p "$RESULTS/$mode/$n"
        cp "$d/fuzzer_stats" "$RESULTS/$mode/$n/"
        cp "$SCRATCH/afl-$n.log" "$RESULTS/$mode/$n/afl.log" 2>/dev/null || true
        for kind in crashes hangs queue; do
            [ -d "$d/$kind" ] && cp -r "$d/$kind" "$RESULTS/$mode/$n/"
        done
        field() { awk -v k="$1" '$1 == k {print $3}' "$d/fuzzer_stats"; }
        e=$(field execs_done) c=$(field saved_crashes) h=$(field saved_hangs)
        f=$(field edges_found) t=$(field total_edges)
        echo "$mode $n: executions $e, edges $f of $t, crashes $c, hangs $h, run_time $(field run_time) s" |
            tee -a "$summary"
        execs=$((execs + e)) crashes=$((crashes + c)) hangs=$((hangs + h))
        ((f > edges)) && edges=$f
        total_edges=$t
    done
    echo "$mode mode: executions $execs, edges $edges of $total_edges (the most of one instance), crashes $crashes, hangs $hangs" |
        tee -a "$summary"
    total_execs=$((total_execs + execs))
    total_crashes=$((total_crashes + crashes))
    total_hangs=$((total_hangs + hangs))
done
echo "total: $JOBS instances, $SECONDS_BUDGET s, executions $total_execs, crashes $total_crashes, hangs $total_hangs" |
    tee -a "$summary"

# --- every saved crash and hang replayed outside the fuzzer
mkdir -p "$RESULTS/faults"
real=0 saved=0
for mode in seq raw; do
    for f in "$OUT/$mode"/*/crashes/id:* "$OUT/$mode"/*/hangs/id:*; do
        [ -e "$f" ] || continue
        saved=$((saved + 1))
        set +e
        ASAN_OPTIONS=detect_leaks=1:symbolize=1:abort_on_error=1 \
            timeout 20 "$BIN/korva-lsp-fuzz-$mode" "$f" >/dev/null 2>"$SCRATCH/replay.err"
        rc=$?
        set -e
        if [ "$rc" -ne 0 ] || grep -q "Sanitizer\|runtime error\|korva-lsp fuzzing:" "$SCRATCH/replay.err"; then
            real=$((real + 1))
            cp "$f" "$RESULTS/faults/fault-$real-$mode"
            { echo "$f: status $rc"; cat "$SCRATCH/replay.err"; } >"$RESULTS/faults/fault-$real-$mode.txt"
            echo "FAULT fault-$real-$mode: status $rc ($f)"
        fi
    done
done
echo "saved by the fuzzer: $saved; real faults on replay: $real" | tee -a "$summary"
echo "results kept in $RESULTS"
[ "$real" -ne 0 ] && exit 1
exit "$status"
