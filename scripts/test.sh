#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (core, window and tools), then the core
# and its tests again under AddressSanitizer + UndefinedBehaviorSanitizer (clang, in the build that
# holds the libFuzzer targets too, so the core is compiled with ASan once) and under
# ThreadSanitizer, then a short libFuzzer run of every fuzz target (ctest of each build already
# replays their corpora and every crash input found so far), then the core cross-built for
# Windows and tested under wine (scripts/test-windows.sh). Exits non-zero when any build, test or
# fuzz run fails. MIRAVA_FUZZ_SECONDS sets the time per target (default 45; 0 skips). Each build
# is a preset of CMakePresets.json (default, address, thread, fuzz, windows); arguments go to every
# ctest run, e.g. scripts/test.sh -LE timing to leave out the tests that depend on real time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The Windows libraries and build go on beside the Linux stages at the lowest priority: they take
# only the processor and disk time those leave (the tests' waits, the downloads), never theirs.
# The Windows tests below wait for them. setsid gives them a session of their own, to be ended as
# one; where the kernel groups each session's processes for the scheduler (autogroups), a nice
# value counts only inside its group, so the group itself is set to the lowest priority too.
windows_build_log=build/windows-build.log
setsid bash -c '[ -w /proc/self/autogroup ] && echo 19 >/proc/self/autogroup 2>/dev/null
  exec nice -n 19 ionice -c 3 scripts/test-windows.sh --build-only' >"$windows_build_log" 2>&1 &
windows_build=$!
# A stage that ends this script early (a build that fails) takes the Windows build with it.
trap 'kill -TERM -- -$windows_build 2>/dev/null || true' EXIT

status=0
ctest --preset default "$@" || status=1

# The presets set ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS for the build and its tests.
for sanitizer in address thread; do
  cmake --preset "$sanitizer"
  cmake --build --preset "$sanitizer"
  ctest --preset "$sanitizer" "$@" || status=1
done

# Two targets at a time: eight targets take about four times the per-target time.
fuzz_seconds="${MIRAVA_FUZZ_SECONDS:-45}"
if [ "$fuzz_seconds" -gt 0 ]; then
  scripts/fuzz.sh all "$fuzz_seconds" 2 || status=1
fi

if ! wait $windows_build; then
  echo "The Windows build failed; the end of $windows_build_log:"
  tail -n 60 "$windows_build_log"
  status=1
fi
scripts/test-windows.sh || status=1

exit $status
