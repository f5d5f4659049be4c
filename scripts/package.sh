#!/usr/bin/env bash
# Builds the Debian package qav_<version>_<arch>.deb from an optimised build
# configured for the prefix /usr (so qav looks for its home page in
# /usr/lib/QAV), with CPack. The package is written to build/package and its
# path printed on the last line.
# Needs cmake, g++, dpkg-dev (dpkg-shlibdeps computes the dependencies) and
# file.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQAV_TESTS=OFF \
    -DQAV_SANITIZE=OFF -DQAV_FUZZ=OFF -DQAV_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/qav_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/qav_*.deb)
echo "$(pwd)/$package"
