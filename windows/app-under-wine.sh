#!/usr/bin/env bash
# The real Windows program under Wine inside Xvfb, on the Wine prefix the lane made:
#  - the program with what it needs beside it (the folder the MSI carries) starts, shows the
#    Device page, its pages are shown in turn, and Ctrl+Q ends it with exit status 0;
#  - start-up to the first frame against a plain Qt window built the same way, in turns;
#  - the MSI (wixl) installs it into C:\Program Files\Marrowby Vehicle Interface with a
#    Start-menu entry, the installed program starts and quits, and the uninstall leaves nothing.
# Screenshots go into <build>/screenshots/wine-*.png.
#   windows/app-under-wine.sh <build-folder> <stack-prefix>
set -euo pipefail
dir=$(cd "$1" && pwd)
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?the lane sets up the Wine prefix}"

if [ -z "${MVI_UNDER_XVFB:-}" ]; then
  export MVI_UNDER_XVFB=1
  unset QT_QPA_PLATFORM  # the X server's windows, through Qt's windows platform plugin
  # Wine's own server outlives the X server otherwise; a fresh one starts on this display.
  wineserver -k 2>/dev/null || true
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
unset QT_QPA_PLATFORM
limit=600  # tenths of a second for each wait: only a hung program reaches it

shots=$dir/screenshots
mkdir -p "$shots"
stage=$dir/stage
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The program's folder as installed: the program, Qt's and the runtime's DLLs, Qt's plugins.
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$dir/gui/marrowby-vi.exe" "$stage/"
# The build keeps its debug information for the debugger; the installed program needs none.
x86_64-w64-mingw32-strip --strip-debug "$stage/marrowby-vi.exe"
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6DBus libstdc++-6 libgcc_s_seh-1 libwinpthread-1; do
  cp "$prefix/bin/$dll.dll" "$stage/"
done
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
if [ -d "$prefix/plugins/styles" ]; then cp "$prefix"/plugins/styles/*.dll "$stage/styles/"; fi

wait_for() {  # description, command...: polls the command until it succeeds
  local what=$1 i=0; shift
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -ge $limit ]; then echo "app-under-wine: timed out waiting for $what" >&2; return 1; fi
    sleep 0.1
  done
}
window_of() { xdotool search --onlyvisible --name "$1" | head -n 1; }
shot() {
  last_shot=$shots/wine-$1.png
  import -window root "$last_shot"
  echo "screenshot: $last_shot"
}

# Starts the program at $1 (a Windows path or a Unix one) and waits for its window; sets $app_pid, $win.
start_program() {
  (cd "$tmp" && exec env -u WINEPATH wine "$1" >"$tmp/out" 2>&1) &
  app_pid=$!
  wait_for "the program's window" window_of "Marrowby"
  win=$(window_of "Marrowby")
  # The first frame is drawn once the window has its size; let the event loop settle.
  sleep 1
}

# Ctrl+Q through the X server and the exit status Wine passes on.
quit_program() {
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  xdotool key ctrl+q
  local status=0 i=0
  while kill -0 "$app_pid" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -ge $limit ]; then echo "app-under-wine: Ctrl+Q did not end the program" >&2; kill "$app_pid"; return 1; fi
    sleep 0.1
  done
  wait "$app_pid" || status=$?
  if [ $status -ne 0 ]; then
    echo "app-under-wine: the program ended with status $status" >&2
    cat "$tmp/out" >&2
    return 1
  fi
  echo "Ctrl+Q ended the program with exit status 0"
}

# The sidebar's four entries, top to bottom, found from their icons' rows in a picture of the
# window (where they sit follows the fonts): the icons' column, each row's mean against the
# column's background (light or dark), the last four bands that stand out; the caption and the
# app's mark are above them. Sets $nav (rows below the window's top edge).
find_nav() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root "$tmp/nav.png"
  mapfile -t nav < <(convert "$tmp/nav.png" -crop "14x$HEIGHT+$((X + 24))+$Y" +repage -colorspace gray \
    -scale "1x$HEIGHT!" -depth 8 txt:- |
    awk 'NR > 1 {
           split($1, p, "[,:]"); g = $0; sub(/.*gray\(/, "", g); sub(/\).*/, "", g)
           n[g]++; v[p[2]] = g; if (p[2] > h) h = p[2]
         }
         END {
           for (g in n) if (n[g] > most) { most = n[g]; bg = g }
           for (y = 0; y <= h; y++) {
             d = v[y] - bg; if (d < 0) d = -d
             if (d <= 15) continue
             if (y > last + 3) { if (bands++) print int((first + last) / 2); first = y }
             last = y
           }
           if (bands) print int((first + last) / 2)
         }' | tail -n 4)
  if [ ${#nav[@]} -ne 4 ]; then echo "app-under-wine: the sidebar's entries were not found" >&2; return 1; fi
}

# Clicks the sidebar's entry $1 (0 to 3) and takes the page as $2; the picture must differ from
# the one before.
show_page() {
  local X Y WIDTH HEIGHT SCREEN WINDOW before=$last_shot
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove "$((X + 100))" "$((Y + nav[$1]))" click 1
  sleep 1
  shot "$2"
  if [ "$(compare -metric AE "$before" "$shots/wine-$2.png" null: 2>&1)" = 0 ]; then
    echo "app-under-wine: the click on the sidebar for $2 changed nothing" >&2
    return 1
  fi
}

# The program follows Windows' appearance; Wine's prefix says nothing of it (light) until told.
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
for mode in light dark; do
  echo "== The program under Wine in Xvfb, $mode"
  if [ $mode = dark ]; then
    wine reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 0 /f >/dev/null 2>&1
  fi
  start_program "$stage/marrowby-vi.exe"
  shot device-$mode
  find_nav
  show_page 1 j2534-driver-$mode
  show_page 2 settings-$mode
  show_page 3 about-$mode
  show_page 0 device-again-$mode
  rm "$shots/wine-device-again-$mode.png"
  quit_program
done
wine reg delete "$personalize" /v AppsUseLightTheme /f >/dev/null 2>&1

echo "== Start-up to the first frame under Wine, the app against a plain Qt window"
cp "$dir/windows/startup_frame.exe" "$stage/"
runs=${MVI_STARTUP_RUNS:-5}
plain=()
appt=()
for _ in $(seq "$runs"); do
  plain+=("$(cd "$tmp" && env -u WINEPATH wine "$stage/startup_frame.exe" plain | tr -d '\r')")
  appt+=("$(cd "$tmp" && env -u WINEPATH wine "$stage/startup_frame.exe" app | tr -d '\r')")
done
rm "$stage/startup_frame.exe"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
mp=$(median "${plain[@]}")
ma=$(median "${appt[@]}")
awk -v p="$mp" -v a="$ma" -v n="$runs" 'BEGIN {
  printf "first frame, medians of %d starts: app %.1f ms, plain Qt window %.1f ms, ratio %.2f (goal at most 1.5)\n",
    n, a * 1000, p * 1000, a / p }'

echo "== The MSI: install, start, uninstall"
version=$(sed -n 's/^project(marrowby_vi VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
msi=$dir/marrowby-vi-$version-x64.msi
# wixl reads each Source beside the .wxs files, so they sit next to the stage.
mkdir -p "$tmp/msi"
cp "$here/../packaging/windows/marrowby-vi.wxs" "$tmp/msi/"
ln -s "$stage" "$tmp/msi/stage"
find "$stage" -type f | sort | wixl-heat --prefix "$stage/" --directory-ref INSTALLDIR \
  --component-group ProgramFiles --var var.Stage --win64 >"$tmp/msi/files.wxs"
wixl -a x64 -D Win64=yes -D Stage=stage -D Version="$version" -o "$msi" \
  "$tmp/msi/marrowby-vi.wxs" "$tmp/msi/files.wxs"
echo "built $(basename "$msi") ($(du -k "$msi" | cut -f1) KiB)"

pf=$(winepath -u 'C:\Program Files')
install_dir="$pf/Marrowby Vehicle Interface"
# The Start menu's Programs folder, for every user or (as Wine resolves it) the installing user's.
menus=("$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')"
  "$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')\Microsoft\Windows\Start Menu\Programs")")
# Everything on C: but the user's own data the program keeps (its settings stay, as they should)
# the temporary folders, and the folder of Windows's own installer cache.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . -print | grep -v -e '/AppData/[^/]*/Marrowby Vehicle Interface' \
    -e '/AppData/Local/Temp' -e '^./windows/temp' -e '^./windows/Installer$' | sort) >"$1"
}
snapshot "$tmp/before"

t=$(date +%s.%N)
wine msiexec /i "$(winepath -w "$msi")" /quiet
echo "installed in $(awk -v a="$t" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s"
test -f "$install_dir/marrowby-vi.exe" || { echo "app-under-wine: nothing in $install_dir" >&2; exit 1; }
test -f "$install_dir/platforms/qwindows.dll"
shortcut=""
for m in "${menus[@]}"; do
  if [ -f "$m/Marrowby Vehicle Interface.lnk" ]; then shortcut="$m/Marrowby Vehicle Interface.lnk"; fi
done
[ -n "$shortcut" ] || { echo "app-under-wine: no Start-menu entry in ${menus[*]}" >&2; exit 1; }
echo "installed: $(cd "$install_dir" && find . -type f | wc -l) files in C:\\Program Files\\Marrowby Vehicle Interface, Start-menu entry $(winepath -w "$shortcut")"

start_program 'C:\Program Files\Marrowby Vehicle Interface\marrowby-vi.exe'
shot installed-device-light
quit_program

t=$(date +%s.%N)
wine msiexec /x "$(winepath -w "$msi")" /quiet
echo "uninstalled in $(awk -v a="$t" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s"
snapshot "$tmp/after"
if ! diff "$tmp/before" "$tmp/after" >"$tmp/left"; then
  echo "app-under-wine: the uninstall left these behind:" >&2
  cat "$tmp/left" >&2
  exit 1
fi
echo "uninstall left nothing behind"
