#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
#   ./test.sh [--asan] [ctest arguments...]
# --asan builds and tests in build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding fails the test that made it.
# Warnings of our own code are errors in both builds. The plain run without
# ctest arguments also checks, after the build and before the tests, that the
# code matches its .clang-format files and that clang-tidy's cert-err33-c
# finds no unchecked C library result (scripts/check-code.sh).
set -euo pipefail
cd "$(dirname "$0")"

build=build
config=(-DRV_WERROR=ON -DRV_SANITIZE=)
if [ "${1:-}" = "--asan" ]; then
  shift
  build=build-asan
  config=(-DRV_WERROR=ON -DRV_SANITIZE=address,undefined)
  supp="$PWD/cmake/sanitizers"
  export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja "${config[@]}" >/dev/null
cmake --build "$build" -- -k 0
if [ "$build" = build ] && [ $# -eq 0 ]; then
  ./scripts/check-code.sh "$build"
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
