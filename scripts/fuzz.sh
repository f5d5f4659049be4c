#!/usr/bin/env bash
# Builds the HTML fuzz target with libFuzzer, AddressSanitizer and UBSan
# straight from the sources, then runs it on a copy of the seed corpus.
# Usage: scripts/fuzz.sh [seconds] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Isrc/core -Isrc/access -Isrc/text -Isrc/markup \
    src/core/*.cpp src/text/*.cpp src/markup/*.cpp fuzz/HTML_fuzz.cpp \
    -o "$out/HTML_fuzz"

cp -n fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
# Anchors and atoms live for the whole run by design, and every input adds
# the anchors of its references, so memory grows with the number of runs:
# the limit is raised above libFuzzer's default of 2 GB for long runs.
# Stderr of the target is closed (-close_fd_mask=2): the parser's own
# always-written messages would flood it; libFuzzer and the sanitizers keep
# reporting on a duplicate of it.
exec "$out/HTML_fuzz" "$out/corpus" fuzz/corpus -max_total_time="$seconds" \
    -close_fd_mask=2 -rss_limit_mb=8192 -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@"
