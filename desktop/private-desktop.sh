#!/bin/sh
# Installs a build under a scratch prefix with a desktop of its own: the
# MIME database built from the installed XML, and a gdk-pixbuf loaders
# cache of the system's loaders and ours (gdk-pixbuf picks its loader by
# the MIME type, so both are needed).  Prints the environment that points
# programs at them, for eval.
#
#   eval "$(desktop/private-desktop.sh BUILD_DIR PREFIX)"
set -eu
build=$1
prefix=$2
cmake --install "$build" --prefix "$prefix" >/dev/null
update-mime-database "$prefix/share/mime" 2>/dev/null
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
module=$(find "$prefix" -name libpixbufloader-mag.so)
# Ours first: gdk-pixbuf takes it over a copy installed on the system.
{ "$query" "$module"; cat "$cache"; } > "$prefix/loaders.cache"
mkdir -p "$prefix/home"
echo "export XDG_DATA_DIRS='$prefix/share:/usr/share' XDG_DATA_HOME='$prefix/home'" \
     "GDK_PIXBUF_MODULE_FILE='$prefix/loaders.cache'"
