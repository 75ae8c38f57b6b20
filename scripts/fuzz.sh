#!/usr/bin/env bash
# Fuzzes the room file reader, then the sensors' payload parser, then the
# address reader, each for SECONDS seconds (60 unless given):
#
#   scripts/fuzz.sh [SECONDS]
#
# Builds fuzz/fuzz_roomfile, fuzz/fuzz_payload and fuzz/fuzz_address with clang,
# libFuzzer, ASan and UBSan into build/fuzz, and runs them from the seeds in
# fuzz/corpus, fuzz/payload-corpus and fuzz/address-corpus. New inputs that
# reach new code are kept in build/fuzz/corpus, build/fuzz/payload-corpus and
# build/fuzz/address-corpus (the seeds in the tree stay as they are), and an
# input that fails is written to build/fuzz/artifacts/, from where
# `build/fuzz/fuzz/fuzz_roomfile FILE` (or fuzz_payload, fuzz_address) replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

scripts/setup.sh fuzz

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCLIMATE_SANITIZE=ON \
    -DCLIMATE_BUILD_FUZZERS=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fuzz_roomfile fuzz_payload fuzz_address --parallel "${CLIMATE_JOBS:-$(nproc)}"

mkdir -p "$build/corpus" "$build/payload-corpus" "$build/address-corpus" "$build/artifacts"
# Every input is saved through QSaveFile, which syncs the file to disk; on a
# memory file system that costs nothing and the fuzzer runs several times faster.
if [[ -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
# ASan's quarantine of freed memory (256 MiB by default) makes the resident set
# climb towards libFuzzer's 2 GiB limit over an hour of runs. A quarter of it
# still keeps freed blocks poisoned long enough to catch a use after free within
# the run of one input, which is at most 64 KiB of text.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Runs one fuzzer for the given time. -timeout: one input taking 10 s counts as
# a hang. -max_len: the longest input worth trying.
fuzz() {
    local name=$1 max_len=$2 dict=$3 kept=$4 seeds=$5
    "$build/fuzz/$name" \
        -max_total_time="$seconds" \
        -max_len="$max_len" \
        -timeout=10 \
        -dict="$dict" \
        -artifact_prefix="$build/artifacts/" \
        -print_final_stats=1 \
        "$kept" "$seeds"
}
# Room files of up to 64 KiB are big enough for every structure the reader knows.
fuzz fuzz_roomfile 65536 fuzz/roomfile.dict "$build/corpus" fuzz/corpus
# A payload longer than the parser reads is refused unread.
fuzz fuzz_payload 8192 fuzz/payload.dict "$build/payload-corpus" fuzz/payload-corpus
# An address is a line a person types.
fuzz fuzz_address 4096 fuzz/address.dict "$build/address-corpus" fuzz/address-corpus
