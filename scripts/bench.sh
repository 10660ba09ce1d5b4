#!/usr/bin/env bash
# Builds a release build in build-bench, runs the frame-grab, cut,
# segment and window benchmarks, and prints their ratios in one table (against the
# ffmpeg command line, or for segments against separate runs). Needs what
# `scripts/setup.sh test` installs.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target bench_grab bench_cut bench_segments bench_window >/dev/null

work=$(pwd)/build-bench/media
summary=$(pwd)/build-bench/summary.tsv
mkdir -p "$work"
: > "$summary"
echo "== frame grabs (full figures) =="
./build-bench/bench_grab "$work/grab" "$summary"
echo
echo "== cuts (full figures) =="
./build-bench/bench_cut "$work/cut" "$summary"
echo
echo "== several segments in one run (full figures) =="
./build-bench/bench_segments "$work/segments" "$summary"
echo
echo "== the window under a burst of key presses (full figures) =="
./build-bench/bench_window "$work/window" "$summary"
echo
echo "== summary: ratios against the ffmpeg command line, measured in the same run; load: $(cut -d" " -f1-3 /proc/loadavg) =="
awk -F'\t' '
  BEGIN { printf "%-40s %-36s %8s  %-9s %s\n", "case", "measure", "ratio", "target", "" }
  {
    split($4, t, " "); limit = t[2] + 0
    verdict = t[1] == "<=" ? ($3 <= limit ? "met" : "NOT met") : ""
    printf "%-40s %-36s %8.3f  %-9s %s\n", $1, $2, $3, $4, verdict
  }' "$summary"
