#!/bin/sh
# Runs a test program of a sanitizer build. Listing its tests (test discovery)
# checks no leaks: plug-ins the libraries load and unload while they start
# leave outside libraries' allocations behind that only the tests themselves
# are checked for.
for argument in "$@"; do
    if [ "$argument" = --gtest_list_tests ]; then
        ASAN_OPTIONS="${ASAN_OPTIONS}:detect_leaks=0"
        export ASAN_OPTIONS
    fi
done
exec "$@"
