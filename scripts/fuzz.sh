#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/<TARGET>_fuzz.cpp) with clang,
# AddressSanitizer and UBSan through CMake and runs them on copies of their
# seed corpora fuzz/corpus/<TARGET>.
# Usage: scripts/fuzz.sh [TARGET] [SECONDS] [extra libFuzzer options...]
#   TARGET defaults to HTML, SECONDS to 600. A first argument that is a number
#   is taken as SECONDS for the HTML target. New inputs are kept in
#   build/fuzz/run/<TARGET>/corpus, findings in build/fuzz/run/<TARGET>/artifacts.
# Usage: scripts/fuzz.sh --check
#   Builds every target and runs each, all at once, for the fixed number of
#   executions fuzz/runs.txt gives it, from its seed corpus alone. Prints the
#   executions and coverage per target and fails on any finding (a crash, a
#   sanitizer report, a leak, an input that runs too long). The test command
#   runs this.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
# Anchors and atoms live for the whole run by design, and every input adds
# the anchors of its references, so memory grows with the number of runs:
# the limit is raised above libFuzzer's default of 2 GB for long runs.
# Stderr of the target is closed (-close_fd_mask=2): the parsers' own
# always-written messages would flood it; libFuzzer and the sanitizers keep
# reporting on a duplicate of it.
options=(-close_fd_mask=2 -rss_limit_mb=8192 -print_final_stats=1)

configure() {
    CC=clang CXX=clang++ cmake -S . -B "$build" -DQAV_FUZZ=ON -DQAV_TESTS=OFF -DQAV_SANITIZE=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

# The executions of a target in the check: its line in fuzz/runs.txt, else
# the default line.
executions_of() {
    local count
    count=$(awk -v t="$1" '$1 == t { print $2 }' fuzz/runs.txt)
    [ -n "$count" ] || count=$(awk '$1 == "default" { print $2 }' fuzz/runs.txt)
    echo "$count"
}

check() {
    configure
    cmake --build "$build" -j"$(nproc)" >/dev/null
    local targets=() pids=() target out
    for src in fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$src" _fuzz.cpp)")
    done
    for target in "${targets[@]}"; do
        out=$build/check/$target
        rm -rf "$out"
        mkdir -p "$out/corpus" "$out/artifacts"
        local seeds=()
        [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
        # A slow target is stopped after CHECK_TIME_CAP seconds whatever its
        # count, so that the step cannot run away; the report says so.
        "$build/fuzz/${target}_fuzz" "$out/corpus" "${seeds[@]}" \
            -runs="$(executions_of "$target")" -max_total_time="${CHECK_TIME_CAP:-120}" \
            -timeout=10 -artifact_prefix="$out/artifacts/" "${options[@]}" >"$out/log" 2>&1 &
        pids+=($!)
    done
    local failed=0 status i log runs cov seconds
    for i in "${!targets[@]}"; do
        target=${targets[$i]}
        log=$build/check/$target/log
        status=0
        wait "${pids[$i]}" || status=$?
        runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
        seconds=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | awk '{ print $5 }' || true)
        if [ "$status" -ne 0 ] || ls "$build/check/$target/artifacts/"* >/dev/null 2>&1; then
            echo "fuzz $target: FINDING after ${runs:-?} executions (exit status $status):"
            grep -E 'INFO: Seed|ERROR|SUMMARY|Test unit written|artifact' "$log" || tail -20 "$log"
            failed=1
        else
            local capped=""
            [ "${runs:-0}" -lt "$(executions_of "$target")" ] && capped=" (stopped by the time cap)"
            echo "fuzz $target: ${runs:-?} executions in ${seconds:-?} s$capped," \
                "coverage ${cov:-?} edges, no finding"
        fi
    done
    return "$failed"
}

if [ "${1:-}" = --check ]; then
    check
    exit
fi

target=HTML
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
    target=$1
    shift
fi
seconds=${1:-600}
shift || true

configure
cmake --build "$build" -j"$(nproc)" --target "${target}_fuzz" >/dev/null

out=$build/run/$target
mkdir -p "$out/corpus" "$out/artifacts"
cp -n fuzz/corpus/"$target"/* "$out/corpus/" 2>/dev/null || true
exec "$build/fuzz/${target}_fuzz" "$out/corpus" fuzz/corpus/"$target" -max_total_time="$seconds" \
    -artifact_prefix="$out/artifacts/" "${options[@]}" "$@"
