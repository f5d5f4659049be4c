#!/usr/bin/env bash
# Builds the optimised qav and starts it on the bundled home page.
# Arguments are passed on to qav (for example -n, or an address).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DQAV_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j"$(nproc)" >/dev/null
export QAV_HOME="${QAV_HOME:-file:$root/share/default.html}"
exec "$root/build/release/qav" "$@"
