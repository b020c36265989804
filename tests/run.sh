#!/usr/bin/env bash
# Installs what the tests need (Debian), builds with warnings as errors and
# runs the whole suite; then runs it again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer, and runs each libFuzzer
# target (built with clang) for a bounded time. Exits non-zero on any failure
# or sanitizer report.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${FILTALLY_BUILD_DIR:-$top/build-test}
fuzz_seconds=${FILTALLY_FUZZ_SECONDS:-60}

packages=(cmake ninja-build g++ libgtest-dev tmux strace util-linux clang libclang-rt-dev)
# groff-base and man-db check the manual page; dpkg-dev (dpkg-shlibdeps) and
# file (which CPack asks what is a program) build the Debian package, and
# lintian checks it.
packages+=(groff-base man-db dpkg-dev file lintian)
# tzdata: the zone files the DOS time tests convert in.
packages+=(tzdata)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
install_packages() {
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$@"
}
if [ ${#missing[@]} -gt 0 ]; then
  install_packages "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja -DFILTALLY_WERROR=ON
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# Once more on one processor, the first this shell may run on: the program
# there starts no worker and reads the tree ahead on its own thread.
one_processor=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
taskset -c "$one_processor" ctest --test-dir "$build" --output-on-failure -j 2

# Builds the suite in $1 with the CMake options $2 and runs it with the
# sanitizer settings that follow, in which @REPORTS@ names a folder of its
# own. Every process of the suite (the test binary, its forked children, the
# program it runs) writes its reports there, so a report fails the run even
# where a test does not look at the exit status.
sanitized_suite() {
  local dir=$1 options=$2
  shift 2
  local reports=$dir/sanitizer-reports status=0
  # shellcheck disable=SC2086 # the options are separate words
  cmake -S "$top" -B "$dir" -G Ninja -DFILTALLY_WERROR=ON -DCMAKE_BUILD_TYPE=Debug $options
  ninja -C "$dir"
  rm -rf "$reports" && mkdir -p "$reports"
  env "${@//@REPORTS@/$reports}" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/* >&2
    echo "sanitizer reports above" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
}

sanitized_suite "$build-san" -DFILTALLY_SANITIZE=ON \
  "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=@REPORTS@/asan" \
  "LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0" \
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=@REPORTS@/ubsan"

# ThreadSanitizer build: the host volume looks entries up on threads of its
# own. Some kernels lay out memory where ThreadSanitizer's runtime cannot
# start at all; a probe tells, and the step is then skipped with a message.
probe=$(mktemp "${TMPDIR:-/tmp}/filtally-tsan-probe.XXXXXX")
if echo 'int main() { return 0; }' | g++ -x c++ -fsanitize=thread -o "$probe" - && "$probe" >/dev/null 2>&1; then
  rm -f "$probe"
  sanitized_suite "$build-tsan" -DFILTALLY_TSAN=ON "TSAN_OPTIONS=halt_on_error=1:log_path=@REPORTS@/tsan"
else
  rm -f "$probe"
  echo "ThreadSanitizer cannot run on this machine (its runtime does not start); the threaded build is skipped" >&2
fi

# Fuzz targets, each for a bounded time on a copy of its seed corpus (the
# committed seeds stay as they are). A crash, a sanitizer report or a failed
# check inside a target ends it with a non-zero status and its input saved
# under $fuzzed/artifacts.
fuzzed=$build-fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzzed" -G Ninja -DFILTALLY_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFILTALLY_FUZZ=ON -DFILTALLY_TESTS=OFF
ninja -C "$fuzzed"
mkdir -p "$fuzzed/artifacts"
for target in command_line search dos_names; do
  corpus=$fuzzed/corpus/$target
  mkdir -p "$corpus"
  echo "fuzzing $target for ${fuzz_seconds}s"
  "$fuzzed/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -max_len=2048 -print_final_stats=1 \
    -artifact_prefix="$fuzzed/artifacts/$target-" "$corpus" "$top/tests/fuzz/corpus/$target" 2>"$fuzzed/$target.log" \
    || { tail -n 60 "$fuzzed/$target.log" >&2; echo "fuzz target $target failed" >&2; exit 1; }
  grep -E 'inline 8-bit counters|^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' "$fuzzed/$target.log"
done
echo "all tests, the sanitizer builds and the fuzz runs passed"
