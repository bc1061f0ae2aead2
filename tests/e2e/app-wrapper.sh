#!/bin/sh
# Started by WebKitWebDriver in place of the app: runs it and records its exit
# status, and its output beside the status file (.out and .err).
#   app-wrapper.sh <app> <status file> <home for data and settings, or - for the session's> <app arguments...>
app=$1
status_file=$2
if [ "$3" != "-" ]; then
  export XDG_DATA_HOME="$3"
  export XDG_CONFIG_HOME="$3/config"
fi
shift 3
"$app" "$@" >"$status_file.out" 2>"$status_file.err"
status=$?
echo "$status" > "$status_file"
exit "$status"
