#!/usr/bin/env bash
# Builds the asan preset (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test under it with leak checking on. Any report fails the run:
# ASan and UBSan abort the test at the first error, and LeakSanitizer makes the
# test exit non-zero at its end. Leaks inside third-party libraries that we
# cannot mend are listed, with their reasons, in tests/sanitizers/lsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
scripts/build.sh asan

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
ctest --preset asan
