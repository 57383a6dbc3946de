#!/bin/sh
# The app as a process: started under xvfb-run with its own settings folders, sent SIGTERM once
# it handles the signal, it must end with a normal shutdown and exit status 0.
# Usage: quit_on_sigterm.sh path/to/marrowby-vi
set -eu
app="$1"
limit=200   # tenths of a second for each wait
home=$(mktemp -d "${TMPDIR:-/tmp}/mvi-app-process-XXXXXX")
trap 'rm -rf "$home"' EXIT
trap 'exit 1' HUP INT TERM
# The app's settings and runtime folders, and what it and xvfb-run put in the temporary folder,
# are made under $home and go with it.
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM   # the X server of xvfb-run, not the offscreen platform

xvfb-run -a "$app" >"$home/out" 2>&1 &
runner=$!

# The app is a child of xvfb-run's shell; wait until it catches SIGTERM (bit 15 of SigCgt).
pid=""
i=0
while [ $i -lt $limit ]; do
  for p in $(pgrep -f -- "$app" || true); do
    [ "$p" = "$runner" ] && continue
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = "marrowby-vi" ] && pid=$p
  done
  if [ -n "$pid" ]; then
    mask=$(awk '/^SigCgt:/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0)
    [ $(( 0x$mask >> 14 & 1 )) -eq 1 ] && break
  fi
  i=$((i + 1))
  sleep 0.1
done
if [ $i -ge $limit ]; then
  echo "the app never started to handle SIGTERM"; cat "$home/out"; kill "$runner" 2>/dev/null || true; exit 1
fi

kill -TERM "$pid"
status=0
wait "$runner" || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit status $status after SIGTERM"; cat "$home/out"; exit 1
fi
echo "exit status 0 after SIGTERM"
