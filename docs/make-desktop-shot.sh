#!/bin/sh
# Eye of GNOME showing samples/sample.mag through our gdk-pixbuf loader,
# on a virtual X screen, as docs/desktop-eog.png.
#
#   docs/make-desktop-shot.sh [BUILD_DIR [OUT.png]]
#
# Installs BUILD_DIR (default build) under a scratch prefix with its own
# MIME database and loaders cache (desktop/private-desktop.sh), starts
# Xvfb and eog with only those, and grabs the screen with ImageMagick's
# import.  Needs xvfb, eog and imagemagick; not run by CI.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
out=${2:-$here/docs/desktop-eog.png}
scratch=$(mktemp -d)
xvfb_pid= eog_pid=
finish() {
  [ -n "$eog_pid" ] && kill "$eog_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

eval "$("$here/desktop/private-desktop.sh" "$build" "$scratch/usr")"

display=:57
Xvfb "$display" -screen 0 800x560x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 2
mkdir -p "$scratch/home" "$scratch/config"
cp "$here/samples/sample.mag" "$scratch/sample.mag"
env DISPLAY="$display" GDK_BACKEND=x11 HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 eog --new-instance "$scratch/sample.mag" >"$scratch/eog.log" 2>&1 &
eog_pid=$!
sleep 6
import -display "$display" -window root "$out"
echo "$out"
