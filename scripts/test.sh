#!/usr/bin/env bash
# Builds qav with AddressSanitizer and UBSan and runs every test: unit tests,
# whole-program tests, the tests against real servers on loopback and the
# Debian package test (as root: it installs and purges the package); then
# runs every fuzz target for a fixed number of executions.
# As root it first installs whatever the tests need that is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libedit-dev libncurses-dev libgtest-dev libbenchmark-dev libssl-dev openssl zlib1g-dev clang-format
          python3 nginx tmux inn2 gophernicus socat time vsftpd libidn2-dev libpsl-dev
          tinyproxy)
missing=()
# Other installations may hold the package manager's lock for a while: apt
# waits for it up to ten minutes, and dpkg, which cannot wait, is run again
# until it has it or the ten minutes are over.
apt_wait=(-o DPkg::Lock::Timeout=600)
dpkg_waiting() {
    local deadline=$((SECONDS + 600)) err
    while :; do
        if err=$("$@" 2>&1 >/dev/null); then return 0; fi
        if [[ $err != *lock* ]] || ((SECONDS >= deadline)); then
            echo "$err" >&2
            return 1
        fi
        sleep 5
    done
}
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
        apt-get "${apt_wait[@]}" update -qq
        if ! DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" install -y -qq "${missing[@]}" >/dev/null; then
            # inn2's configuration step aborts when the host name has no
            # domain; naming one in inn.conf lets it finish.
            if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:[[:space:]]*[^[:space:]]' /etc/news/inn.conf; then
                sed -i '/^#*[[:space:]]*domain:/d' /etc/news/inn.conf
                echo 'domain: localdomain' >>/etc/news/inn.conf
            fi
            DEBIAN_FRONTEND=noninteractive dpkg_waiting dpkg --configure -a
            # Whatever the abort kept apt from installing goes in now.
            DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" install -y -qq "${missing[@]}" >/dev/null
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

# The character scans' path for processors without SSE2, forced: the tests
# that compare blocks with single characters, in the layout and the parser,
# run on it too. Only their executables are built.
portable=build/test-portable
portable_tests=(HText_test HTFormat_test SGML_test)
cmake -S . -B "$portable" -DQAV_SANITIZE=ON -DQAV_PORTABLE_SCAN=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$portable" -j"$(nproc)" --target "${portable_tests[@]}"
for t in "${portable_tests[@]}"; do
    QAV_SOURCE_DIR="$PWD" "$portable/tests/$t" --gtest_brief=1
done

# Every fuzz target, built with clang under the same sanitizers, runs its
# fixed number of executions; any finding fails the test command. Without
# clang (not root, so not installed above) the step is skipped, except in CI.
if command -v clang++ >/dev/null || [ "${CI:-}" = true ]; then
    bash scripts/fuzz.sh --check
else
    echo "fuzz step skipped: clang is not installed (run as root to install it)" >&2
fi
