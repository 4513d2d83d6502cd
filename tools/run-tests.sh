#!/usr/bin/env bash
# The runs of ./test, once everything is built; ./test starts this inside a
# private network namespace. Every run goes on after another failed; the
# exit status tells whether any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/tsan-areas.sh

failed=()
# Every test that skipped itself, with its reason, from the full log of a
# build folder's last run: "Suite.Test: reason".
skipped=()
note_skips() {
  local log=$1/Testing/Temporary/LastTest.log line
  [[ -f $log ]] || return 0
  while IFS= read -r line; do
    skipped+=("$line")
  done < <(awk '
    /^\[ RUN      \] / { reason = ""; collecting = 0; next }
    / Skipped$/ { collecting = 1; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print $4 ": " reason; collecting = 0; next }
    collecting && !/^\[/ && NF { reason = reason (reason == "" ? "" : " ") $0 }
  ' "$log" | sort -u)
}

run() {
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name")
}

# Sanitizer reports go to files, also those of the programs the end-to-end
# tests start, whose output a test may not show; any file fails the run.
# The window's module brings Qt in with dlopen, so Qt's thread-local data is
# dynamic TLS; GCC 12's sanitizer runtime takes some of those blocks for an
# old glibc's and reads words before them, and LeakSanitizer's tracer then
# dies as the program ends ("Tracer caught signal 11", no leak found):
# __tls_get_addr is left unintercepted.
reports=$(mktemp -d /tmp/scale-sanitizer-reports-XXXXXX)
sanitized() {
  local name=$1 status=0 report
  shift
  echo "== $name"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0:log_path=$reports/asan" \
  LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp:log_path=$reports/tsan" \
    "$@" || status=1
  for report in "$reports"/*; do
    [[ -e $report ]] || continue
    echo "-- $name: sanitizer report ${report##*/}"
    cat "$report"
    rm -f "$report"
    status=1
  done
  [[ $status -eq 0 ]] || failed+=("$name")
}

# Tests at a time: two on a small machine, a third of the cores on a larger
# one, six at most (an end-to-end test starts several programs; the desktop
# and end-to-end areas pass at six with every core busy with other work).
jobs=$(($(nproc) / 3))
((jobs >= 2)) || jobs=2
((jobs <= 6)) || jobs=6
run tests ctest --test-dir build-test --output-on-failure -j$jobs
note_skips build-test
sanitized "tests under ASan+UBSan" ctest --test-dir build-asan --output-on-failure -j$jobs
note_skips build-asan
areas=$(IFS='|'; echo "${tsan_areas[*]}")
sanitized "tests under TSan" ctest --test-dir build-tsan --output-on-failure -j$jobs -L "^($areas)\$"
note_skips build-tsan

# Each fuzz target for 20 s on a copy of its seeds, as many at a time as
# tests run. A crash,
# an input that takes over 10 s, a leak or a sanitizer report fails it; the
# input that did it is kept in build-fuzz/artifacts.
fuzz() {
  local target=$1 work
  work=$(mktemp -d /tmp/scale-fuzz-XXXXXX)
  cp -r "tests/fuzz/corpus/$target" "$work/corpus"
  rm -rf "build-fuzz/artifacts/$target"
  mkdir -p "build-fuzz/artifacts/$target"
  "build-fuzz/fuzz_$target" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$target/" \
    "$work/corpus" >"$work/log" 2>&1
  local status=$?
  if [[ $status -eq 0 ]]; then grep -E '^(Done|stat::number_of_executed_units)' "$work/log"
  else cat "$work/log"
  fi
  rm -rf "$work"
  return $status
}
targets=(serial datagram stream ini till)
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  group=("${targets[@]:i:jobs}")
  logs=()
  pids=()
  for target in "${group[@]}"; do
    logs+=("$(mktemp)")
    fuzz "$target" >"${logs[-1]}" 2>&1 &
    pids+=($!)
  done
  for j in "${!group[@]}"; do
    status=0
    wait "${pids[j]}" || status=$?
    echo "== fuzz ${group[j]}"
    cat "${logs[j]}"
    rm -f "${logs[j]}"
    [[ $status -eq 0 ]] || failed+=("fuzz ${group[j]}")
  done
done

rm -rf "$reports"
if [[ ${#skipped[@]} -gt 0 ]]; then
  echo "== skipped by themselves"
  printf '%s\n' "${skipped[@]}" | sort -u
fi
if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'test: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test: all passed"
