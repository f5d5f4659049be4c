#!/usr/bin/env bash
# Builds qav with AddressSanitizer and UBSan and runs every test: unit tests,
# whole-program tests, the tests against real servers on loopback and the
# Debian package test (as root: it installs and purges the package); then
# runs every fuzz target for a fixed number of executions.
# As root it first installs whatever the tests need that is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libedit-dev libgtest-dev libbenchmark-dev clang-format python3 nginx
          tmux inn2 gophernicus socat time vsftpd)
missing=()
# The fuzz step (clang with its libFuzzer runtime) and the package test.
packages+=(clang libclang-rt-dev dpkg-dev file lintian man-db)
for p in "${packages[@]}"; do
    # A package whose configuration aborted is not installed yet.
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        # A server package must not start its daemon on a system port while it
        # installs: the tests start their own servers on loopback addresses.
        made_policy=0
        if [ ! -e /usr/sbin/policy-rc.d ]; then
            printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
            chmod 755 /usr/sbin/policy-rc.d
            made_policy=1
        fi
        apt-get update -qq
        if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; then
            # inn2's configuration step aborts when the host name has no
            # domain; naming one in inn.conf lets it finish.
            if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
                sed -i '/^#*[[:space:]]*domain:/d' /etc/news/inn.conf
                echo 'domain: localdomain' >>/etc/news/inn.conf
            fi
            DEBIAN_FRONTEND=noninteractive dpkg --configure -a >/dev/null
            # Whatever the abort kept apt from installing goes in now.
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
        fi
        [ "$made_policy" = 1 ] && rm -f /usr/sbin/policy-rc.d
    else
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        [ "${CI:-}" = true ] && exit 1
    fi
fi

# The code is kept in the form .clang-format gives it.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                     'bench/*.cpp' 'fuzz/*.cpp' 2>/dev/null || true)
if [ ${#sources[@]} -gt 0 ]; then
    clang-format --dry-run --Werror "${sources[@]}"
fi

# No file includes a header of a layer above its own.
bash scripts/layers.sh

build=build/test
cmake -S . -B "$build" -DQAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$build" && ctest --output-on-failure -j"$(nproc)")

# Every fuzz target, built with clang under the same sanitizers, runs its
# fixed number of executions; any finding fails the test command. Without
# clang (not root, so not installed above) the step is skipped, except in CI.
if command -v clang++ >/dev/null || [ "${CI:-}" = true ]; then
    bash scripts/fuzz.sh --check
else
    echo "fuzz step skipped: clang is not installed (run as root to install it)" >&2
fi
