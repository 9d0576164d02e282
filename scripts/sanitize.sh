#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UBSan into build-asan/ and runs
# every test there with leak checking on; then builds it with ThreadSanitizer
# into build-tsan/ and runs every test there too: the test programs start
# threads almost without exception (render loops, the GL thread, pipe
# servers, the filters' pools, sound mixers, the player's windows), through
# the libraries they link where not in the tests themselves. A sanitizer
# report fails its test; the script exits non-zero when any test fails.
# KAV_JOBS sets the parallel jobs (all cores unless given). The suppression
# files in cmake/ name outside libraries only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KAV_JOBS:-$(nproc)}
"$root/scripts/setup.sh"

# -O1 keeps the instrumented build and its run short; -g1 gives reports their lines.
flags="-O1 -g1"
configure() {
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        "-DCMAKE_C_FLAGS_DEBUG=$flags" "-DCMAKE_CXX_FLAGS_DEBUG=$flags" "${@:2}" >/dev/null
}

configure "$root/build-asan" -DKAV_SANITIZE=ON
cmake --build "$root/build-asan" --parallel "$jobs"
status=0
(cd "$root/build-asan" && ctest --output-on-failure --parallel "$jobs" --timeout 1800) || status=1

configure "$root/build-tsan" -DKAV_TSAN=ON
cmake --build "$root/build-tsan" --parallel "$jobs"
(cd "$root/build-tsan" && ctest --output-on-failure --parallel "$jobs" --timeout 1800) || status=1
exit $status
