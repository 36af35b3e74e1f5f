#!/bin/sh
# Eye of GNOME showing samples/sample.mag through our gdk-pixbuf loader,
# on a virtual X screen, as docs/desktop-eog.png.
#
#   docs/make-desktop-shot.sh [BUILD_DIR [OUT.png]]
#
# Installs BUILD_DIR (default build) under a scratch prefix, builds a
# MIME database from the installed XML and a loaders cache of the
# system's loaders and ours (gdk-pixbuf finds its loader by the MIME
# type), starts Xvfb and eog with only those, and grabs the screen with
# ImageMagick's import.  Needs xvfb, eog and imagemagick; not run by CI.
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

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
update-mime-database "$scratch/usr/share/mime"
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
module=$(find "$scratch/usr" -name libpixbufloader-mag.so)
{ cat "$cache"; "$query" "$module"; } > "$scratch/loaders.cache"

display=:57
Xvfb "$display" -screen 0 800x560x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 2
mkdir -p "$scratch/home" "$scratch/config"
cp "$here/samples/sample.mag" "$scratch/sample.mag"
env DISPLAY="$display" GDK_BACKEND=x11 HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/home" \
  XDG_DATA_DIRS="$scratch/usr/share:/usr/share" \
  GDK_PIXBUF_MODULE_FILE="$scratch/loaders.cache" GSETTINGS_BACKEND=memory \
  NO_AT_BRIDGE=1 eog --new-instance "$scratch/sample.mag" >"$scratch/eog.log" 2>&1 &
eog_pid=$!
sleep 6
import -display "$display" -window root "$out"
echo "$out"
