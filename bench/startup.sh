#!/usr/bin/env bash
# Measures the desktop program's start: from starting the process to the interface's first IPC
# request (its first script has run, rendered and called the core), under one Xvfb, N runs.
# Usage: bench/startup.sh [build dir] [runs]
set -euo pipefail
build="${1:-build/dev}"
runs="${2:-10}"
probe="$build/bench/startup_probe"
[ -x "$probe" ] || { echo "build $probe first (cmake --build $build --target startup_probe)" >&2; exit 1; }
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data" PROBE="$probe" RUNS="$runs" GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$PROBE" >/dev/null 2>&1 || true   # warm the caches once
  for i in $(seq "$RUNS"); do
    start=$(date +%s%N)
    line=$("$PROBE" 2>/dev/null | grep first_ipc_ns)
    end=${line#first_ipc_ns=}; end=${end%% *}
    echo $(( (end - start) / 1000000 ))
  done' | sort -n | awk '{a[NR]=$1} END {printf "start to first IPC over %d runs: min %d ms, median %d ms, max %d ms\n", NR, a[1], a[int((NR+1)/2)], a[NR]}'
