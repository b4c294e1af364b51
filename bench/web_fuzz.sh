#!/bin/sh
# A campaign of the page's link and storage readers' fuzzer
# (tests/web/link_fuzz.mjs): SEEDS seeds side by side, ITERATIONS inputs each,
# their summaries written to bench/WEB_FUZZ.md.
#
#   sh bench/web_fuzz.sh [SEEDS [ITERATIONS]]      (from the source tree; 6 and 300000)
set -e
seeds=${1:-6}
iterations=${2:-300000}
out=bench/WEB_FUZZ.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s)
for s in $(seq 1 "$seeds"); do
  node tests/web/link_fuzz.mjs web/page/src examples --seed "$s" --iterations "$iterations" >"$work/$s.log" 2>&1 &
done
status=0
wait || status=1
for s in $(seq 1 "$seeds"); do grep -q "^0 fault(s)" "$work/$s.log" || status=1; done
{
  echo "# The page's link and storage readers, fuzzed"
  echo
  echo "Written by \`bench/web_fuzz.sh\` (\`sh bench/web_fuzz.sh $seeds $iterations\`): \`tests/web/link_fuzz.mjs\`, seeds 1 to $seeds side by side, $iterations inputs each."
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M') UTC; commit $(git rev-parse --short HEAD); node $(node --version); $(nproc) cores, shared with other work"
  echo "- load average at the end: $(cut -d' ' -f1 /proc/loadavg)"
  echo "- $((seeds * iterations)) inputs in $(( $(date +%s) - start )) s of wall time; result: $([ $status = 0 ] && echo 'no fault' || echo 'FAULTS, below')"
  for s in $(seq 1 "$seeds"); do
    echo
    echo "## Seed $s"
    echo
    echo '```'
    cat "$work/$s.log"
    echo '```'
  done
} >"$out"
echo "wrote $out"
exit $status
