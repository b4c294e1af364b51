#!/usr/bin/env bash
# Speed and memory benchmark of korva. One command:
#
#   bench/run.sh            build korva (Release), generate the workloads, check
#                           the W1 outputs against bench/w1.sha256, time every
#                           workload and the floors, write bench/RESULTS.md
#
# Environment:
#   RUNS=N             timed runs per workload (default 10; W1 and the floors use
#                      at least 10 x N, as they take about a millisecond)
#   BUILD=DIR          korva's build directory (default build-bench)
#   PEERS=1            also time gpasm, avra, crasm and sdas8051 on equivalent
#                      sources of W1, W2 10k and W2 100k (installed with apt-get
#                      when missing; W2 100k takes them 1 to 25 s a run, so W2 1M
#                      is left out)
#   W2S_1M=1           also run W2s 1M (sorted names, 1M lines) once; it takes
#                      many minutes, so by default it is estimated, not run
#   UPDATE_CHECKSUMS=1 write bench/w1.sha256 from this build instead of checking
#   WORK=DIR           where the sources and outputs go (default bench/work; a
#                      tmpfs directory such as /dev/shm/korva-bench leaves the
#                      disk's journal out of the times; when WORK is not on tmpfs,
#                      W1 is also timed once more in a tmpfs directory)
#
# Generated sources and outputs go to bench/work/ (ignored by git). The profile
# behind the proposals is in bench/PROFILE.md.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH=$ROOT/bench
WORK=${WORK:-$BENCH/work}
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-10}
FAST_RUNS=$((RUNS * 10))
KORVA=$BUILD/korva

log() { printf '== %s\n' "$*" >&2; }

need_pkg() { # need_pkg COMMAND PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    log "installing $2"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$2" >/dev/null
}

need_pkg hyperfine hyperfine
[ -x /usr/bin/time ] || need_pkg /usr/bin/time time
need_pkg python3 python3
need_pkg cc gcc

log "building korva (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target korva -j "$(nproc)" >/dev/null
mkdir -p "$WORK"
rev=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')
[ -z "$(git -C "$ROOT" status --porcelain -- src 2>/dev/null)" ] || rev="$rev with uncommitted changes in src/"
echo "$rev" >"$WORK/build-rev"

mkdir -p "$WORK/json" "$WORK/rss"
rm -f "$WORK"/json/*.json "$WORK"/rss/*.txt
stamp=$(sha256sum "$BENCH/gen.py" | cut -d' ' -f1)
if [ "$(cat "$WORK/.gen-stamp" 2>/dev/null)" != "$stamp" ]; then
    log "generating the workloads"
    python3 "$BENCH/gen.py" "$WORK" >&2
    echo "$stamp" >"$WORK/.gen-stamp"
fi
printf 'int main(void) { return 0; }\n' >"$WORK/empty.c"
cc -O2 -o "$WORK/empty" "$WORK/empty.c"

cd "$WORK"

# --- outputs: W1 exactly as recorded, every workload with its expected total ---
expect() { # expect NAME "TOTAL LINE"
    rm -f korverr.tmp
    local out
    out=$("$KORVA" "$1" | tail -n 1) || true
    if [ "$out" != "$2" ]; then
        echo "run.sh: $1 ends with '$out', expected '$2'" >&2
        exit 1
    fi
}
expect w1 "No Errors"
if [ "${UPDATE_CHECKSUMS:-0}" = 1 ]; then
    sha256sum w1.asm w1.hex w1.prn >"$BENCH/w1.sha256"
    log "wrote $BENCH/w1.sha256"
elif ! sha256sum --quiet -c "$BENCH/w1.sha256"; then
    echo "run.sh: the W1 source or outputs differ from bench/w1.sha256" >&2
    exit 1
fi
for w in w2_10k w2_100k w2_1m w2s_10k w2s_100k; do expect "$w" "No Errors"; done
expect w3 "10000 Error(s)"

# --- timing ---------------------------------------------------------------------
time_cmd() { # time_cmd NAME RUNS COMMAND... ; median via hyperfine, no shell
    local name=$1 runs=$2
    shift 2
    log "timing $name"
    hyperfine -N --style basic --warmup "${WARMUP:-2}" --runs "$runs" --prepare 'rm -f korverr.tmp' \
        ${IGNORE_STATUS:+--ignore-failure} \
        --export-json "$WORK/json/$name.json" "$@" >/dev/null 2>"$WORK/json/$name.err" ||
        { cat "$WORK/json/$name.err" >&2; exit 1; }
}
rss_cmd() { # rss_cmd NAME COMMAND... ; peak RSS in KB of 3 runs, one per line
    local name=$1
    shift
    for _ in 1 2 3; do
        rm -f korverr.tmp
        /usr/bin/time -f '%M' -o "$WORK/rss/$name.tmp" "$@" >/dev/null 2>&1 || true
        tail -n 1 "$WORK/rss/$name.tmp" >>"$WORK/rss/$name.txt"
    done
    rm -f "$WORK/rss/$name.tmp"
}

# The empty program and W1, whose ratio is a target, are timed in turns: ten
# rounds of a tenth of the runs each, so that the load that other work puts on
# the machine weighs on both alike. The rounds are merged into one result each.
time_pair() { # time_pair NAME1 NAME2 ROUNDS RUNS COMMAND1 COMMAND2
    local n1=$1 n2=$2 rounds=$3 runs=$4 c1=$5 c2=$6 i
    log "timing $n1 and $n2 in turns"
    for i in $(seq "$rounds"); do time_cmd "round_$i" "$runs" "$c1" "$c2"; done
    python3 - "$WORK/json" "$n1" "$n2" "$rounds" <<'PY'
import json, os, statistics, sys
d, names, rounds = sys.argv[1], sys.argv[2:4], int(sys.argv[4])
parts = [json.load(open(os.path.join(d, "round_%d.json" % i)))["results"] for i in range(1, rounds + 1)]
for k, name in enumerate(names):
    rs = [p[k] for p in parts]
    times = [t for r in rs for t in r["times"]]
    n = [len(r["times"]) for r in rs]
    mean = lambda key: sum(r[key] * m for r, m in zip(rs, n)) / sum(n)
    merged = dict(command=rs[0]["command"], times=times, median=statistics.median(times),
                  mean=statistics.mean(times), min=min(times), max=max(times),
                  user=mean("user"), system=mean("system"))
    json.dump({"results": [merged]}, open(os.path.join(d, name + ".json"), "w"))
for i in range(1, rounds + 1):
    os.remove(os.path.join(d, "round_%d.json" % i))
PY
}

time_pair empty w1 10 "$RUNS" ./empty "$KORVA w1"
rss_cmd empty ./empty
for w in w1 w2_10k w2_100k w2_1m w2s_10k w2s_100k w3; do
    runs=$RUNS
    case $w in w1 | w2_10k | w3) runs=$FAST_RUNS ;; esac
    warmup=2
    [ "$w" = w2s_100k ] && warmup=0 # about half a minute a run
    ignore=
    [ "$w" = w3 ] && ignore=1 # the status is the error count
    [ "$w" = w1 ] || IGNORE_STATUS=$ignore WARMUP=$warmup time_cmd "$w" "$runs" "$KORVA $w"
    rss_cmd "$w" "$KORVA" "$w"
    time_cmd "cat_$w" "$runs" "cat $w.asm"
    time_cmd "wc_$w" "$runs" "wc -l $w.asm"
done
# W1 once more in a tmpfs directory, when the work directory is on another file
# system: emptying and rewriting the previous run's outputs costs more on a disk
# file system, and the difference is the file system's, not korva's.
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df --output=fstype "$WORK" | tail -n 1)" != tmpfs ]; then
    shm=$(mktemp -d /dev/shm/korva-w1.XXXXXX)
    cp w1.asm "$shm/"
    (cd "$shm" && time_cmd w1_tmpfs "$FAST_RUNS" "$KORVA w1") || { rm -rf "$shm"; exit 1; }
    rm -rf "$shm"
fi
if [ "${W2S_1M:-0}" = 1 ]; then
    expect w2s_1m "No Errors"
    time_cmd w2s_1m 1 "$KORVA w2s_1m"
    rss_cmd w2s_1m "$KORVA" w2s_1m
fi
# W1 once more with the outputs checked again: the timed runs left them as they were.
sha256sum --quiet -c "$BENCH/w1.sha256"

# --- peer assemblers (optional) ---------------------------------------------------
if [ "${PEERS:-0}" = 1 ]; then
    need_pkg gpasm gputils || true
    need_pkg avra avra || true
    need_pkg crasm crasm || true
    need_pkg sdas8051 sdcc || true
    mkdir -p peers
    python3 "$BENCH/peers.py" "$WORK" peers >&2
    cd peers
    for p in gpasm avra crasm sdas8051; do
        command -v "$p" >/dev/null 2>&1 || continue
        for w in w1 w2_10k w2_100k; do
            case $p in
            gpasm) cmd="gpasm -q -o $w.gpasm.hex $w.gpasm.asm" ;;
            avra) cmd="avra -o $w.avra.hex -l $w.avra.lst $w.avra.asm" ;;
            crasm) cmd="crasm -o $w.crasm.srec -l $w.crasm.asm" ;;
            sdas8051) cmd="sdas8051 -l -s -o $w.sdas8051.rel $w.sdas8051.asm" ;;
            esac
            if ! timeout 120 $cmd >"$w.$p.out" 2>&1 || grep -q 'No code generated' "$w.$p.out"; then
                log "$p fails on $w or takes over 120 s (see bench/work/peers/$w.$p.out); skipped"
                continue
            fi
            runs=$RUNS
            [ "$w" = w1 ] && runs=$FAST_RUNS
            time_cmd "peer_${p}_$w" "$runs" "$cmd"
            rss_cmd "peer_${p}_$w" $cmd
        done
    done
    cd ..
fi

python3 "$BENCH/report.py" "$WORK" >"$BENCH/RESULTS.md"
log "wrote $BENCH/RESULTS.md"
