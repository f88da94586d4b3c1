#!/usr/bin/env bash
# exit-status.sh <status> <command...>
# Runs the command; when it exits with another status than <status> (a signal counts as 128 + its
# number), reports it and fails. Passes the command's output through untouched otherwise.
expected=$1
shift
"$@"
status=$?
if [ "$status" -ne "$expected" ]; then
  echo "exit-status.sh: exit status $status, expected $expected: $1" >&2
  exit $((status == 0 ? 1 : status))
fi
exit 0
