# fuzz/common.sh: what fuzz/run.sh and fuzz/lsp/campaign.sh share, as functions.
# Sourced by them, not run. The calling script defines fuzz_instance NAME MODE,
# which starts one afl-fuzz instance in the background.

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)

# fuzz_setup USAGE_NAME SCRATCH_PREFIX RESULTS_DEFAULT SECONDS [JOBS]: reads the
# arguments (SECONDS_BUDGET, JOBS), makes the scratch directory (SCRATCH) that
# is removed at exit, with every instance still running stopped first, and
# sets RESULTS.
fuzz_setup() {
    local usage=$1 prefix=$2 results=$3
    shift 3
    if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
        echo "usage: $usage SECONDS [JOBS]" >&2
        exit 2
    fi
    SECONDS_BUDGET=$1
    JOBS=${2:-1}
    RESULTS=${KORVA_FUZZ_RESULTS:-$results}
    SCRATCH=$(mktemp -d "$prefix.XXXXXX")
    PIDS=()
    trap fuzz_cleanup EXIT INT TERM
}

fuzz_cleanup() {
    for p in "${PIDS[@]:-}"; do
        [ -n "$p" ] && kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$SCRATCH"
}

# fuzz_cxx: sets CXX to AFL++'s compiler, or exits 2 when there is none.
fuzz_cxx() {
    CXX=""
    for c in afl-clang-fast++ afl-g++-fast afl-clang++ afl-g++; do
        if command -v "$c" >/dev/null 2>&1; then CXX=$c; break; fi
    done
    if [ -z "$CXX" ]; then
        echo "afl++ is not installed (apt-get install -y afl++)" >&2
        exit 2
    fi
}

# korva_sources: sets SOURCES to korva's sources, src/*.cpp less the other
# programs that live there (the disassembler's modules, kvdis*.cpp, and any
# other file but main.cpp that defines main), and VERSION to the version as
# the CMake build gives it (src/version.h).
korva_sources() {
    SOURCES=()
    for f in "$ROOT"/src/*.cpp; do
        case $(basename "$f") in kvdis*) continue ;; esac
        if [ "$(basename "$f")" != main.cpp ] && grep -qE '^int main\(' "$f"; then
            continue
        fi
        SOURCES+=("$f")
    done
    VERSION=$(sed -n 's/^project(korva VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
}

# fuzz_env: the settings every campaign shares (ASAN_OPTIONS is the caller's).
fuzz_env() {
    export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
    export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
}

# fuzz_campaign PREFIX: runs JOBS instances named PREFIX0, PREFIX1, ... (the
# first -M, the others -S) into OUT=$SCRATCH/out, each through fuzz_instance,
# and waits for them; status is the last nonzero status of one of them, or 0.
fuzz_campaign() {
    OUT=$SCRATCH/out
    mkdir -p "$OUT"
    local i name mode
    for ((i = 0; i < JOBS; i++)); do
        name=$1$i
        mode=-S
        [ "$i" -eq 0 ] && mode=-M
        fuzz_instance "$name" "$mode"
        PIDS+=($!)
    done
    echo "running $JOBS instance(s) for $SECONDS_BUDGET s in $SCRATCH"
    status=0
    for p in "${PIDS[@]}"; do
        wait "$p" || status=$?
    done
    PIDS=()
}

# fuzz_results: copies each instance's statistics, log, crashes, hangs and
# queue to RESULTS and writes the figures to RESULTS/summary.txt.
fuzz_results() {
    mkdir -p "$RESULTS"
    local execs=0 d n kind e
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
}
