#!/bin/sh
# The app as a process: started on a virtual X server with its own settings folders, sent
# SIGTERM once it handles the signal, it must end with a normal shutdown and exit status 0.
# Usage: quit_on_sigterm.sh path/to/marrowby-vi
#
# The X server picks a free display itself (-displayfd) and says so once it takes
# connections: tests run at once each get their own, with no display number to race for.
set -eu
app="$1"
limit=900   # tenths of a second for each wait: only a hung start reaches it
home=$(mktemp -d "${TMPDIR:-/tmp}/mvi-app-process-XXXXXX")
xvfb=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
# The app's settings and runtime folders, and what it and the X server put in the temporary
# folder, are made under $home and go with it.
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM   # the virtual X server, not the offscreen platform

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$home/display" >"$home/xvfb.out" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$home/display" ] && [ $i -lt $limit ]; do
  kill -0 "$xvfb" 2>/dev/null || { echo "the X server ended"; cat "$home/xvfb.out"; exit 1; }
  i=$((i + 1))
  sleep 0.1
done
if [ ! -s "$home/display" ]; then
  echo "the X server never took connections"; cat "$home/xvfb.out"; exit 1
fi
DISPLAY=":$(head -n 1 "$home/display")" "$app" >"$home/out" 2>&1 &
app_pid=$!

# Wait until the app catches SIGTERM (bit 15 of SigCgt).
i=0
while [ $i -lt $limit ]; do
  kill -0 "$app_pid" 2>/dev/null || break
  mask=$(awk '/^SigCgt:/ {print $2}' /proc/"$app_pid"/status 2>/dev/null || echo 0)
  [ $(( 0x$mask >> 14 & 1 )) -eq 1 ] && break
  i=$((i + 1))
  sleep 0.1
done
if [ $i -ge $limit ] || ! kill -0 "$app_pid" 2>/dev/null; then
  echo "the app never started to handle SIGTERM"; cat "$home/out"; exit 1
fi

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
if [ "$status" -ne 0 ]; then
  echo "exit status $status after SIGTERM"; cat "$home/out"; exit 1
fi
echo "exit status 0 after SIGTERM"
