#!/usr/bin/env bash
# Runs one test of a GoogleTest binary and stops its process for a while
# now and then (SIGSTOP, then SIGCONT), as a busy machine holds up a reader:
#   run-with-pauses.sh BINARY TEST [PAUSES [PAUSE_S [GAP_S]]]
# e.g. run-with-pauses.sh build/tests/emulate_x11_test 'EmulateX11Test.*'
# Stops the process at most PAUSES times (5) for PAUSE_S seconds (0.4), the
# first up to GAP_S seconds (1) after the start and each next one GAP_S to
# twice GAP_S after the one before. Prints the pauses made and exits with the test's status.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 BINARY TEST [PAUSES [PAUSE_S [GAP_S]]]" >&2
  exit 2
fi
binary=$1
filter=$2
pauses=${3:-5}
pause=${4:-0.4}
gap=${5:-1}

"$binary" --gtest_filter="$filter" &
pid=$!
# Whether the test still runs (an ended one stays a zombie until waited for).
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) && [ "$state" != Z ]
}
# GAP_S times a random factor from lo to lo + 1.
after() {
  awk -v g="$gap" -v lo="$1" -v r="$RANDOM" 'BEGIN { print g * (lo + r / 32768) }'
}
made=0
sleep "$(after 0)"
while [ "$made" -lt "$pauses" ] && running && kill -STOP "$pid" 2>/dev/null; do
  made=$((made + 1))
  sleep "$pause"
  kill -CONT "$pid" 2>/dev/null
  next=$(after 1)
  for _ in $(seq 10); do
    running || break
    sleep "$(awk -v n="$next" 'BEGIN { print n / 10 }')"
  done
done
wait "$pid"
status=$?
echo "run-with-pauses: $made pauses of ${pause} s; exit status $status"
exit "$status"
