#!/usr/bin/env bash
# Builds a libFuzzer target (fuzz/<TARGET>_fuzz.cpp) with clang, AddressSanitizer
# and UBSan through CMake, then runs it on a copy of its seed corpus
# fuzz/corpus/<TARGET>.
# Usage: scripts/fuzz.sh [TARGET] [SECONDS] [extra libFuzzer options...]
#   TARGET defaults to HTML, SECONDS to 600. A first argument that is a number
#   is taken as SECONDS for the HTML target.
set -euo pipefail
cd "$(dirname "$0")/.."

target=HTML
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
    target=$1
    shift
fi
seconds=${1:-600}
shift || true

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DQAV_FUZZ=ON -DQAV_TESTS=OFF -DQAV_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${target}_fuzz" >/dev/null

out=$build/run/$target
mkdir -p "$out/corpus" "$out/artifacts"
cp -n fuzz/corpus/"$target"/* "$out/corpus/" 2>/dev/null || true
# Anchors and atoms live for the whole run by design, and every input adds
# the anchors of its references, so memory grows with the number of runs:
# the limit is raised above libFuzzer's default of 2 GB for long runs.
# Stderr of the target is closed (-close_fd_mask=2): the parsers' own
# always-written messages would flood it; libFuzzer and the sanitizers keep
# reporting on a duplicate of it.
exec "$build/fuzz/${target}_fuzz" "$out/corpus" fuzz/corpus/"$target" -max_total_time="$seconds" \
    -close_fd_mask=2 -rss_limit_mb=8192 -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@"
