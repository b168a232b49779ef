#!/usr/bin/env bash
# Runs the tests again and again, to catch a failure that comes only sometimes (a wait that ends
# only sometimes, wine losing its server), and counts the rounds that failed:
#   windows         the whole Windows part (scripts/test-windows.sh), a new wine prefix each round
#   windows-loaded  the same beside a parallel build of the project (the machine busy)
#   wine-engine     the engine tests under wine alone
#   linux-engine    the Linux engine tests, each case under ctest --repeat until-fail:ROUNDS
# Every round's output is kept in build-repeat/STAGE-ROUND.log; a failed round's end is printed.
# Exits non-zero when any round failed.
#
# Usage: scripts/repeat-tests.sh [STAGE=ROUNDS...]
#   default: windows=20 windows-loaded=20 wine-engine=30 linux-engine=10
#   scripts/repeat-tests.sh wine-engine=5    only that stage, five rounds
# It builds what it runs first (scripts/setup.sh, and the Windows build through the first round).
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rounds=()
order=(windows windows-loaded wine-engine linux-engine)
if [ $# -eq 0 ]; then
  rounds=([windows]=20 [windows-loaded]=20 [wine-engine]=30 [linux-engine]=10)
fi
for argument in "$@"; do
  stage=${argument%%=*}
  count=${argument#*=}
  if [[ " ${order[*]} " != *" $stage "* ]] || ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "Usage: $0 [STAGE=ROUNDS...]; stages: ${order[*]}" >&2
    exit 2
  fi
  rounds[$stage]=$count
done

out=build-repeat
mkdir -p "$out"
failures=0
summary=()

# round STAGE NUMBER COMMAND...: runs one round, its output to its log; says how it went.
round() {
  local stage=$1 number=$2
  shift 2
  local log="$out/$stage-$number.log" started=$SECONDS rc=0
  "$@" >"$log" 2>&1 || rc=$?
  local took=$((SECONDS - started))
  if [ $rc -eq 0 ]; then
    echo "$stage $number: ok in $took s"
  else
    echo "$stage $number: FAILED (exit $rc) in $took s; the end of $log:"
    grep -E 'FAILED|WINE ITSELF|OUT OF TIME' "$log" | head -n 20 || tail -n 20 "$log"
    failures=$((failures + 1))
  fi
  return $rc
}

# windows_round NUMBER: the Windows part with a prefix of its own, removed afterwards.
windows_round() {
  local prefix
  prefix=$(mktemp -d "$PWD/$out/wineprefix.XXXXXX")
  local rc=0
  MIRAVA_WINEPREFIX="$prefix" scripts/test-windows.sh || rc=$?
  rm -rf "$prefix"
  return $rc
}

# A parallel build of the project in a folder of its own, over and over, until stopped.
load_pid=""
start_load() {
  cmake -S . -B "$out/load" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/load.log" 2>&1
  (
    while :; do
      ninja -C "$out/load" -t clean >/dev/null 2>&1 || true
      ninja -C "$out/load" -j2 >>"$out/load.log" 2>&1 || true
    done
  ) &
  load_pid=$!
}
stop_load() {
  if [ -n "$load_pid" ]; then
    pkill -P "$load_pid" 2>/dev/null || true
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    pkill -f "ninja -C $out/load" 2>/dev/null || true
    load_pid=""
  fi
}
trap stop_load EXIT

scripts/setup.sh >"$out/setup.log" 2>&1 || {
  tail -n 30 "$out/setup.log"
  exit 1
}

for stage in "${order[@]}"; do
  count=${rounds[$stage]:-0}
  [ "$count" -gt 0 ] || continue
  before=$failures
  started=$SECONDS
  case $stage in
    windows | windows-loaded)
      if [ "$stage" = windows-loaded ]; then start_load; fi
      for number in $(seq "$count"); do
        round "$stage" "$number" windows_round "$number" || true
      done
      stop_load
      ;;
    wine-engine)
      for number in $(seq "$count"); do
        round "$stage" "$number" scripts/test-windows.sh --only engine || true
      done
      ;;
    linux-engine)
      # The cases of the engine's test program, by their suites.
      suites=$(build/bin/mirava_engine_tests --gtest_list_tests | grep -E '^[A-Za-z0-9_/]+\.$' | sed 's/\.$//' |
        sed 's/[^A-Za-z0-9_]/./g' | paste -sd'|')
      round "$stage" 1 ctest --test-dir build -R "^($suites)\\." -j2 --output-on-failure \
        --repeat "until-fail:$count" || true
      ;;
  esac
  summary+=("$stage: $count rounds, $((failures - before)) failed, $((SECONDS - started)) s")
done

echo
printf '%s\n' "${summary[@]}"
[ $failures -eq 0 ]
