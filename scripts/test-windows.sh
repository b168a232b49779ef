#!/usr/bin/env bash
# The Windows part of the tests: builds the Windows dependencies (cached, see
# scripts/windows-deps.sh), cross-builds the core, the window program and their tests for x86-64
# Windows into build-windows/ and runs them under wine, headless (the window's tests on Qt's
# offscreen platform), in a wine prefix of their own (the "windows" preset). Prints which tests
# are left out and why: tests/windows/left_out.txt, the list the build and the runs apply. Exits
# non-zero when a build or a test fails.
#
# Usage: scripts/test-windows.sh [--left-out | --build-only | --only PART...]
#   --left-out  only print that list
#   --build-only  the libraries and the build, no test run (scripts/test.sh starts it early)
#   --only      run only these parts' tests: windows analysis config output engine base schedule
#               cli app
#   MIRAVA_WINEPREFIX  the wine prefix (default build-windows/wineprefix; made when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

left_out=tests/windows/left_out.txt
# left_out_names KIND FOLDER: the names of that kind of entry for that folder, one a line.
left_out_names() {
  awk -v kind="$1" -v folder="$2" '
    /^[^ #]/ && $1 == kind && $2 == folder { for (i = 3; i <= NF; i++) print $i }' "$left_out"
}
print_left_out() {
  echo "Left out under wine, for now ($left_out):"
  awk '
    /^#/ || /^[[:space:]]*$/ { next }
    /^[^ ]/ {
      names = $3
      for (i = 4; i <= NF; i++) names = names ", " $i
      printf "  %s: %s\n", $2, names
      next
    }
    { sub(/^ +/, ""); print "      " $0 }' "$left_out"
}
all_parts="windows analysis config output engine base schedule cli app"
parts=$all_parts
build_only=0
case "${1:-}" in
  --left-out) print_left_out; exit 0 ;;
  --build-only) build_only=1 ;;
  --only)
    shift
    parts="$*"
    for part in $parts; do
      if [[ " $all_parts " != *" $part "* ]]; then
        echo "Unknown part: $part (parts: $all_parts)" >&2
        exit 2
      fi
    done
    if [ -z "$parts" ]; then
      echo "Usage: $0 --only PART..." >&2
      exit 2
    fi
    ;;
  "") ;;
  *) echo "Usage: $0 [--left-out | --build-only | --only PART...]" >&2; exit 2 ;;
esac
# wanted PART: whether this run runs that part's tests.
wanted() { [[ " $parts " == *" $1 "* ]]; }

scripts/windows-deps.sh

build="build-windows"
cache=$(windows_cache)
windows_configure
cmake --build --preset windows
qt_prefix=$(windows_prefix qt)
scripts/windows-runtime.sh "$build/bin" "$qt_prefix" --with-test
if [ $build_only -eq 1 ]; then
  exit 0
fi

# Russian Windows: wine takes the ANSI code page (1251) from the locale's name, and its file
# names' encoding from that locale's character set, so the locale must exist; it is generated
# into the cache (LOCPATH) rather than into the machine's configuration. No display: the core
# needs none. Output goes to files, never pipes (a wine background process keeps a pipe
# open), and every wine call has a time limit.
if [ ! -f "$cache/locale/ru_RU.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$cache/locale"
  localedef -i ru_RU -f UTF-8 "$cache/locale/ru_RU.UTF-8"
fi
export WINEPREFIX="${MIRAVA_WINEPREFIX:-$PWD/$build/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
logs="$build/wine-logs"
mkdir -p "$logs" "$WINEPREFIX"

# One wine server for the whole script, kept alive between the programs (-p) and ended, and
# waited for, when the script ends however it ends. Left to itself, each program would start a
# server that ends a few seconds after the last program leaves, and a program started while one
# is ending can lose it ("wine client error:0: recvmsg"). It is started once the prefix exists
# (below): a persistent server that saw the prefix made kept the set-up's services.exe alive
# beside the next program's, and the two held the service database locked for good.
end_wine_server() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
}
end_wine_server
trap end_wine_server EXIT

# run_wine SECONDS PROGRAM ARGUMENTS...: a SIGTERM at the limit, a SIGKILL 10 s later (exit 124
# or 137 when the limit was reached).
run_wine() {
  local limit=$1
  shift
  timeout -k 10 "$limit" env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LOCPATH="$cache/locale" \
    LANG=ru_RU.UTF-8 wine "$@"
}

# Lines wine itself writes when it fails, not the program: a lost server, a loader that cannot
# start. A run that ends with one of them is wine's failure and is said to be so.
wine_failure() {
  grep -m1 -E '^wine client error|^wine: (could not|failed|cannot|.*chdir)|^wineserver: |wine: Unhandled page fault on .* in 32-bit|^err:(process|module):' "$1" || true
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  for attempt in 1 2; do
    if run_wine 180 wineboot --init >"$logs/wineboot.log" 2>&1; then
      break
    fi
    echo "wine prefix set-up failed (attempt $attempt):"
    cat "$logs/wineboot.log"
    if [ $attempt -eq 2 ]; then exit 1; fi
  done
  timeout 60 wineserver -w >/dev/null 2>&1 || true
fi
wineserver -p

# The Task Scheduler's service, which the command-line program's schedules are registered with,
# runs from the start on Windows. Wine starts it on demand, and refuses while the prefix's other
# services are still starting ("database locked"); so it is started here, before any test asks
# for it, and stays running with the persistent server. A service that will not start is wine's
# failure, said so, and fails the run: the schedules' tests need it.
start_task_scheduler() {
  local attempt
  for attempt in $(seq 6); do
    if run_wine 60 net start Schedule >"$logs/schedule-service.log" 2>&1; then
      return 0
    fi
    sleep 5
  done
  echo "WINE ITSELF FAILED: the Task Scheduler service does not start in this prefix:"
  tail -n 5 "$logs/schedule-service.log"
  return 1
}

# The time each program may take: several times what it takes under wine on two busy cores
# (measured times in brackets), so that a hang costs minutes, and one slow run on a loaded
# machine is no failure.
time_limit() {
  case "$1" in
    mirava_windows_tests) echo 120 ;;  # (~10 s)
    mirava_analysis_tests) echo 120 ;;  # (~5 s)
    mirava_config_tests) echo 120 ;;  # (~5 s)
    mirava_output_tests) echo 120 ;;  # (~5 s)
    mirava_engine_tests) echo 300 ;;  # (~62 s)
    mirava_base_tests) echo 180 ;;  # (~15 s)
    mirava_schedule_tests) echo 120 ;;  # (~5 s)
    mirava_cli_tests) echo 300 ;;  # (~60 s)
    app) echo 180 ;;  # a window class (~10 s)
    *) echo 300 ;;
  esac
}

# run_program NAME LIMIT LOG SUMMARY-FILE COMMAND...: runs one program under wine and says how it
# ended; a run that wine itself broke is said to be so and run once more. Returns non-zero when
# the program failed, crashed or ran out of time.
run_program() {
  local name=$1 limit=$2 log=$3 summary_file=$4 summary_pattern=$5
  shift 5
  local attempt rc summary wine_error
  for attempt in 1 2; do
    rc=0
    run_wine "$limit" "$@" >"$log" 2>&1 || rc=$?
    summary=$(grep -E "$summary_pattern" "$summary_file" 2>/dev/null | tr '\n' ' ' || true)
    if [ $rc -eq 0 ]; then
      echo "wine $name: ok: $summary"
      return 0
    fi
    wine_error=$(wine_failure "$log")
    if [ -n "$wine_error" ] && [ -z "$summary" ] && [ $attempt -eq 1 ]; then
      echo "wine $name: WINE ITSELF FAILED (exit $rc, not a test): $wine_error; running it once more"
      cp "$log" "$log.wine-failure"
      continue
    fi
    break
  done
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "wine $name: FAILED: OUT OF TIME after $limit s; the last lines it wrote:"
    tail -n 30 "$log"
  elif [ -n "$wine_error" ] && [ -z "$summary" ]; then
    echo "wine $name: FAILED: WINE ITSELF FAILED again (exit $rc): $wine_error"
    tail -n 30 "$log"
  elif [ -n "$summary" ]; then
    echo "wine $name: FAILED (exit $rc): $summary"
    # Its failures, or, when it crashed after its summary, its last lines.
    grep -E '^\[  FAILED  \]|Failure|error|^FAIL!' -A4 "$summary_file" 2>/dev/null | head -n 40 ||
      tail -n 20 "$log"
  else
    echo "wine $name: FAILED (exit $rc, no summary: it crashed); the last lines it wrote:"
    tail -n 30 "$log"
  fi
  return 1
}

# Runs, each a program and a gtest filter: the cases of the shared tests that state the Linux
# build's own behaviour, where Windows differs on purpose, are left out ("cases" in the list).
status=0
number=0
if wanted cli; then
  start_task_scheduler || status=1
fi
for folder in windows analysis config output engine base schedule cli; do
  wanted "$folder" || continue
  program="mirava_${folder}_tests"
  cases=$(left_out_names cases "$folder" | paste -sd:)
  filter="${cases:+-}${cases:-*}"
  number=$((number + 1))
  log="$logs/$program-$number.log"
  run_program "$program ($filter)" "$(time_limit "$program")" "$log" "$log" \
    '^\[  (PASSED|FAILED|SKIPPED) +\]|tests? from .* ran' \
    "$build/bin/$program.exe" --gtest_filter="$filter" \
    --gtest_output="xml:$logs/$program-$number.xml" || status=1
done
# The window's tests: one QtTest class per process, its results written to a file (QtTest's
# output does not reach a redirected stdout under wine); the classes of the files the build kept.
app_left_out=" $(left_out_names files app | tr '\n' ' ')"
app_sources=()
for source in tests/app/*.cpp; do
  if [[ "$app_left_out" != *" $(basename "$source" _test.cpp) "* ]]; then
    app_sources+=("$source")
  fi
done
classes=$(grep -ho 'MIRAVA_APP_TEST([A-Za-z]*)' "${app_sources[@]}" | sed 's/.*(\(.*\))/\1/')
wanted app || classes=""
for class in $classes; do
  result="$logs/app-$class.txt"
  rm -f "$result"
  QT_QPA_PLATFORM=offscreen run_program "mirava_app_tests $class" "$(time_limit app)" \
    "$logs/app-$class.log" "$result" '^Totals:' \
    "$build/bin/mirava_app_tests.exe" "$class" -o "$result,txt" || status=1
done

if [ "$parts" = "$all_parts" ]; then
  print_left_out
fi
exit $status
