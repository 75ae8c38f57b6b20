#!/usr/bin/env bash
# Checks the groups of scripts/setup.sh: every package named in one group
# only, each command's group holding the run group's, and the run command
# without what only the tests and benchmarks use (a database server, an X
# server, ImageMagick, the benchmark library).
#
#   setupgroups.sh SOURCE_DIR
set -euo pipefail
setup=$1/scripts/setup.sh
status=0
fail() { echo "FAIL: $*"; status=1; }

twice=$(bash "$setup" --list only-run only-test only-bench only-fuzz only-package | sort | uniq -d)
[[ -z $twice ]] || fail "named in more than one group: $(echo $twice)"

run=$(bash "$setup" --list run | sort -u)
for group in test bench fuzz package; do
    missing=$(comm -23 <(echo "$run") <(bash "$setup" --list "$group" | sort -u))
    [[ -z $missing ]] || fail "$group lacks the run group's $(echo $missing)"
done
for heavy in postgresql xvfb imagemagick libbenchmark-dev mosquitto dpkg-dev lintian debootstrap clang; do
    ! grep -qx "$heavy" <<<"$run" || fail "the run group installs $heavy"
done
((status == 0)) && echo "each package in one group; run installs only building and running"
exit $status
