#!/usr/bin/env bash
# Measures the desktop program's start in local mode: from starting the process to the first frame
# drawn with the workbench in it (the profile switched in, the workspaces loaded, the layout
# rendered), under one Xvfb, N runs, each with a new data folder (a first start, seed included)
# and then again on that folder (a later start), each run beside a bare WebKitGTK program's first
# frame of a small page (bench/bare_webkit_probe), the reference. Then one more later start of
# each stays 10 s past its first frame and reads its whole process tree's memory (the web view's
# processes included): resident sets summed, and proportional sets summed (shared pages split).
# Usage: bench/workbench_startup.sh [build dir] [runs]
set -euo pipefail
build="${1:-build/dev}"
runs="${2:-10}"
probe="$build/bench/workbench_probe"
bare="$build/bench/bare_webkit_probe"
for p in "$probe" "$bare"; do
  [ -x "$p" ] || { echo "build $p first (cmake --build $build --target $(basename "$p"))" >&2; exit 1; }
done
export PROBE="$probe" BARE="$bare" RUNS="$runs" GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  measure() {  # prints milliseconds from process start to the workbench drawn
    start=$(date +%s%N)
    line=$(XDG_DATA_HOME="$1" "$PROBE" 2>/dev/null | grep workbench_ns)
    end=${line#workbench_ns=}
    echo $(( (end - start) / 1000000 ))
  }
  warm=$(mktemp -d); measure "$warm" >/dev/null; rm -rf "$warm"   # warm the caches once
  bare() {  # prints milliseconds from process start to the bare page drawn
    start=$(date +%s%N)
    line=$("$BARE" 2>/dev/null | grep drawn_ns)
    end=${line#drawn_ns=}
    echo $(( (end - start) / 1000000 ))
  }
  for i in $(seq "$RUNS"); do
    echo "bare $(bare)"
    data=$(mktemp -d)
    echo "first $(measure "$data")"
    echo "later $(measure "$data")"
    rm -rf "$data"
  done
  data=$(mktemp -d)
  XDG_DATA_HOME="$data" "$PROBE" >/dev/null 2>&1
  echo "memory_workbench $(TM_PROBE_MEMORY_AFTER_MS=10000 XDG_DATA_HOME="$data" "$PROBE" 2>/dev/null | grep rss_kib)"
  rm -rf "$data"
  echo "memory_bare $(TM_PROBE_MEMORY_AFTER_MS=10000 "$BARE" 2>/dev/null | grep rss_kib)"
  ' > "${TMPDIR:-/tmp}/workbench_startup.$$"
times() { grep "^$1 " "${TMPDIR:-/tmp}/workbench_startup.$$" | cut -d' ' -f2 | sort -n; }
for kind in bare first later; do
  what="start to workbench drawn"; [ "$kind" = bare ] && what="program's start to its page drawn"
  times "$kind" | awk -v k="$kind" -v w="$what" \
    '{a[NR]=$1} END {printf "%s %s over %d runs: min %d ms, median %d ms, max %d ms\n", k, w, NR, a[1], a[int((NR+1)/2)], a[NR]}'
done
median() { times "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=$(median bare)
for kind in first later; do
  awk -v k="$kind" -v m="$(median "$kind")" -v b="$b" 'BEGIN {printf "%s start against the bare program (medians): %.2fx\n", k, m / b}'
done
kib() { grep "^memory_$1 " "${TMPDIR:-/tmp}/workbench_startup.$$" | sed -n "s/.*$2=\([0-9]*\).*/\1/p"; }
for kind in bare workbench; do
  echo "$kind 10 s after its first frame: resident $(( $(kib "$kind" rss_kib) / 1024 )) MiB," \
    "proportional $(( $(kib "$kind" pss_kib) / 1024 )) MiB, $(kib "$kind" processes) processes"
done
awk -v w="$(kib workbench rss_kib)" -v b="$(kib bare rss_kib)" -v wp="$(kib workbench pss_kib)" \
  -v bp="$(kib bare pss_kib)" \
  'BEGIN {printf "memory against the bare program: resident %.2fx, proportional %.2fx\n", w / b, wp / bp}'
rm -f "${TMPDIR:-/tmp}/workbench_startup.$$"
