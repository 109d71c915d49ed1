#!/usr/bin/env bash
# Measures the desktop program's start in local mode: from starting the process to the first frame
# drawn with the workbench in it (the profile switched in, the workspaces loaded, the layout
# rendered), under one Xvfb, N runs, each with a new data folder (a first start, seed included)
# and then again on that folder (a later start).
# Usage: bench/workbench_startup.sh [build dir] [runs]
set -euo pipefail
build="${1:-build/dev}"
runs="${2:-10}"
probe="$build/bench/workbench_probe"
[ -x "$probe" ] || { echo "build $probe first (cmake --build $build --target workbench_probe)" >&2; exit 1; }
export PROBE="$probe" RUNS="$runs" GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  measure() {  # prints milliseconds from process start to the workbench drawn
    start=$(date +%s%N)
    line=$(XDG_DATA_HOME="$1" "$PROBE" 2>/dev/null | grep workbench_ns)
    end=${line#workbench_ns=}
    echo $(( (end - start) / 1000000 ))
  }
  warm=$(mktemp -d); measure "$warm" >/dev/null; rm -rf "$warm"   # warm the caches once
  for i in $(seq "$RUNS"); do
    data=$(mktemp -d)
    echo "first $(measure "$data")"
    echo "later $(measure "$data")"
    rm -rf "$data"
  done' > "${TMPDIR:-/tmp}/workbench_startup.$$"
for kind in first later; do
  grep "^$kind " "${TMPDIR:-/tmp}/workbench_startup.$$" | cut -d' ' -f2 | sort -n | awk -v k="$kind" \
    '{a[NR]=$1} END {printf "%s start to workbench drawn over %d runs: min %d ms, median %d ms, max %d ms\n", k, NR, a[1], a[int((NR+1)/2)], a[NR]}'
done
rm -f "${TMPDIR:-/tmp}/workbench_startup.$$"
