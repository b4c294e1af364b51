#!/usr/bin/env bash
# Speed and memory benchmark of the language server korva-lsp. One command:
#
#   bench/lsp.sh            build korva and korva-lsp (Release), generate W1 and
#                           W2 100k with bench/gen.py, time korva on each with
#                           hyperfine, drive korva-lsp over pipes with
#                           bench/lsp_bench.py (didChange -> publishDiagnostics,
#                           hover, definition, memory over 10,000 edits, no
#                           korva process and no temporary file left), then with
#                           the server's defaults typing at 10 keystrokes a second
#                           and bursts of 20 edits within 100 ms (the runs counted
#                           by a korva wrapper that logs them), and write
#                           bench/LSP_RESULTS.md
#
# Environment:
#   BUILD=DIR          the build directory (default build-bench)
#   WORK=DIR           sources and outputs (default bench/work/lsp, ignored by git)
#   EDITS=N            timed didChange notifications per file (default 40)
#   REQUESTS=N         timed hover and definition requests per file (default 300)
#   MEMORY_EDITS=N     edits of W1 while the server's memory is sampled (default 10000)
#   RUNS=N             hyperfine runs of korva per file (default 50)
#   TYPING=N           keystrokes typed at 10 a second per file (default 100)
#   BURSTS=N           bursts of 20 edits per file (default 20)
#   PROFILE=0          no profile; by default, when perf is installed, korva-lsp
#                      runs once more under perf record on each file and the
#                      report shows where its time goes
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH=$ROOT/bench
WORK=${WORK:-$BENCH/work/lsp}
BUILD=${BUILD:-$ROOT/build-bench}
EDITS=${EDITS:-40}
REQUESTS=${REQUESTS:-300}
MEMORY_EDITS=${MEMORY_EDITS:-10000}
RUNS=${RUNS:-50}
TYPING=${TYPING:-100}
BURSTS=${BURSTS:-20}

log() { printf '== %s\n' "$*" >&2; }

for tool in hyperfine python3 cc cmake; do
    command -v "$tool" >/dev/null || { echo "bench/lsp.sh: $tool is missing" >&2; exit 1; }
done

log "building korva and korva-lsp in $BUILD (Release)"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 6 --target korva korva-lsp >/dev/null
KORVA=$BUILD/korva
SERVER=$BUILD/korva-lsp

mkdir -p "$WORK/src" "$WORK/run"
if [ ! -f "$WORK/src/w1.asm" ] || [ ! -f "$WORK/src/w2_100k.asm" ]; then
    log "generating the sources"
    python3 "$BENCH/gen.py" "$WORK/src" >/dev/null
fi

log "process start: an empty C program"
printf 'int main(void) { return 0; }\n' >"$WORK/empty.c"
cc -O2 -o "$WORK/empty" "$WORK/empty.c"
hyperfine -N --warmup 20 --runs $((RUNS * 4)) --export-json "$WORK/hf_empty.json" "$WORK/empty" >/dev/null

for w in w1 w2_100k; do
    log "korva on $w.asm"
    cp "$WORK/src/$w.asm" "$WORK/run/"
    (cd "$WORK/run" && hyperfine -N --warmup 3 --runs "$RUNS" -i \
        --export-json "$WORK/hf_$w.json" "$KORVA $w" >/dev/null)
done

log "korva-lsp over pipes (debounceMs 0)"
python3 "$BENCH/lsp_bench.py" --server "$SERVER" --korva "$KORVA" \
    --file "$WORK/src/w1.asm" --file "$WORK/src/w2_100k.asm" \
    --edits "$EDITS" --requests "$REQUESTS" --memory-edits "$MEMORY_EDITS" \
    --debounce 0 --json "$WORK/lsp.json" >/dev/null

log "korva-lsp over pipes (the server's defaults: typing at 10 keystrokes a second)"
python3 "$BENCH/lsp_bench.py" --server "$SERVER" --korva "$KORVA" \
    --file "$WORK/src/w1.asm" --file "$WORK/src/w2_100k.asm" \
    --edits 10 --requests 50 --memory-edits 0 --typing "$TYPING" \
    --debounce -1 --json "$WORK/lsp_default.json" >/dev/null

log "korva-lsp over pipes (the server's defaults: bursts of 20 edits, runs counted)"
# korva's stand-in: one line in the log for each run it is started for, then korva
# itself (a C program, so that a run ended at once is counted too)
cat >"$WORK/korva-logged.c" <<EOF
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char **argv) {
    int fd = open("$WORK/runs.log", O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) { if (write(fd, "run\\n", 4) < 0) {} close(fd); }
    (void)argc;
    execv("$KORVA", argv);
    return 127;
}
EOF
cc -O2 -o "$WORK/korva-logged" "$WORK/korva-logged.c"
rm -f "$WORK/runs.log"
python3 "$BENCH/lsp_bench.py" --server "$SERVER" --korva "$KORVA" \
    --file "$WORK/src/w1.asm" --file "$WORK/src/w2_100k.asm" \
    --edits 4 --requests 10 --memory-edits 0 --bursts "$BURSTS" \
    --korva-path "$WORK/korva-logged" --run-log "$WORK/runs.log" \
    --debounce -1 --json "$WORK/lsp_bursts.json" >/dev/null

rm -f "$WORK/profile.txt"
if [ "${PROFILE:-1}" != 0 ] && command -v perf >/dev/null; then
    # W1's rounds take a few milliseconds each: sampled more often than W2's
    for w in w1:2999 w2_100k:499; do
        hz=${w#*:}
        w=${w%:*}
        log "profile of korva-lsp on $w.asm (perf record, $hz Hz)"
        printf '#!/bin/sh\nexec perf record -q -F %s --call-graph dwarf,16384 -o "%s" -- "%s" "$@"\n' \
            "$hz" "$WORK/perf_$w.data" "$SERVER" >"$WORK/perf-server.sh"
        chmod +x "$WORK/perf-server.sh"
        if python3 "$BENCH/lsp_bench.py" --server "$WORK/perf-server.sh" --korva "$KORVA" \
            --file "$WORK/src/$w.asm" --edits 30 --requests 20 --memory-edits 0 \
            --debounce 0 >/dev/null 2>"$WORK/perf.log"; then
            {
                echo "== $w.asm, $hz Hz"
                echo "by process (share of all samples):"
                # sed reads to the end where head would stop the pipe early (a
                # SIGPIPE that pipefail would take for a failure)
                perf report -i "$WORK/perf_$w.data" --no-children --sort comm --stdio -g none \
                    2>/dev/null | grep -v '^#' | grep -v '^$' | sed -n '1,5p'
                echo "korva-lsp by function, with what it calls (share of all samples):"
                perf report -i "$WORK/perf_$w.data" --children --comm korva-lsp --sort sym \
                    --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | grep 'korva::' |
                    sed -n '1,14p'
                echo
            } >>"$WORK/profile.txt"
        else
            log "perf record failed (see $WORK/perf.log); no profile of $w.asm"
        fi
    done
fi

log "writing bench/LSP_RESULTS.md"
python3 "$BENCH/lsp_report.py" "$WORK" "$KORVA" >"$BENCH/LSP_RESULTS.md"
cat "$BENCH/LSP_RESULTS.md"
