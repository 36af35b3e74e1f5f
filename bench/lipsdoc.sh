#!/usr/bin/env bash
# Documents through the CUPS filter against Ghostscript's own LIPS devices,
# measured in the same run: bytes per page of the LIPS stream and the time
# of the whole filter chain (the renderer, then rastertoskev) against gs
# writing the stream alone, on a 10-page text PDF and a 1-page photo PDF;
# and the filter's peak memory for A4 and A3 at 600 and 1200 dpi.
#
#   bench/lipsdoc.sh [BUILD_DIR]        (default: build-bench)
#
# Needs Ghostscript, ps2pdf, netpbm (pnmtops) and cups-filters
# (gstoraster).  Inputs go to BUILD_DIR/bench-data and are never
# committed.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-5}
. bench/prelude.sh
F=$PWD/$B/bin/rastertoskev
M=$B/bench/measure
GSTORASTER=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/filter/gstoraster
GS="gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4"

row() { printf '%-50s %11s %11s %7s\n' "$@"; }
t() { "$M" "$RUNS" -c "$1" 2>/dev/null | cut -d' ' -f1; }   # median seconds
pages() { grep -c $'\r\f' "$1" || true; }                       # CR FF ends each page

# Text: Times-Roman 10 pt, 60 lines of about 95 characters a page.
[ -s "$D/text10.pdf" ] || {
    cat > "$D/text10.ps" <<'PS'
%!PS
<< /PageSize [595 842] >> setpagedevice
/Times-Roman findfont 10 scalefont setfont
/s (Pack my box with five dozen liquor jugs; the quick brown fox jumps over the lazy dog again.) def
1 1 10 { /p exch def
  0 1 59 { /i exch def 50 800 i 12.8 mul sub moveto s show ( ) show p 3 string cvs show } for
  showpage } for
PS
    ps2pdf -sPAPERSIZE=a4 "$D/text10.ps" "$D/text10.pdf"
}
# A photo: a 256-colour 1600 x 1200 picture filling the width of A4.
[ -s "$D/photo.pdf" ] || {
    "$B/bench/mkpic" 1600 1200 256 > "$D/photo.ppm"
    pnmtops -noturn -imagewidth 7.5 "$D/photo.ppm" 2>/dev/null > "$D/photo.ps"
    ps2pdf -sPAPERSIZE=a4 "$D/photo.ps" "$D/photo.pdf"
}

echo "runs per time: $RUNS (median); bytes per page of the stream"
# ppd device dpi
for q in "lips4-600.ppd lips4 600" "lips3.ppd lips3 300" "lips2p.ppd lips2p 240"; do
    read -r ppd dev dpi <<<"$q"
    P=$PWD/cups/ppd/$ppd
    for doc in text10 photo; do
        pdf=$D/$doc.pdf
        $GS -sDEVICE=$dev -r$dpi -sOutputFile="$D/gs.lips" "$pdf"
        gsb=$(( $(stat -c %s "$D/gs.lips") / $(pages "$D/gs.lips") ))
        row "$doc, $dev $dpi dpi" "ours B/pg" "gs B/pg" "ratio"
        for model in Gray Halftone; do
            PPD=$P "$GSTORASTER" 1 u t 1 "ColorModel=$model" "$pdf" 2>/dev/null |
                PPD=$P "$F" 1 u t 1 "ColorModel=$model" > "$D/ours.lips" 2>/dev/null
            ob=$(( $(stat -c %s "$D/ours.lips") / $(pages "$D/ours.lips") ))
            row "  gstoraster ColorModel=$model" "$ob" "$gsb" "$(ratio "$ob" "$gsb")"
        done
        tg=$(t "$GS -sDEVICE=$dev -r$dpi -sOutputFile=/dev/null $pdf")
        row "  time" "chain s" "gs s" "ratio"
        tc=$(t "PPD=$P $GSTORASTER 1 u t 1 '' $pdf | PPD=$P $F 1 u t 1 '' > /dev/null")
        row "  gstoraster (the queue's default) | filter" "$tc" "$tg" "$(ratio "$tc" "$tg")"
        tc=$(t "PPD=$P $GSTORASTER 1 u t 1 ColorModel=Gray $pdf | PPD=$P $F 1 u t 1 ColorModel=Gray > /dev/null")
        row "  gstoraster (Gray, error diffusion) | filter" "$tc" "$tg" "$(ratio "$tc" "$tg")"
        tc=$(t "$GS -sDEVICE=cups -r$dpi -dcupsBitsPerColor=1 -dcupsColorSpace=3 -sOutputFile=- $pdf | PPD=$P $F 1 u t 1 '' > /dev/null")
        row "  gs -sDEVICE=cups (1 bit) | filter" "$tc" "$tg" "$(ratio "$tc" "$tg")"
    done
done
echo "goal: bytes <= 1.0 x gs (aim 0.95), chain time <= 1.0 x gs"

echo
printf '%-40s %10s\n' "filter peak memory, page 1 of the text" "KiB"
P=$PWD/cups/ppd/lips4-600.ppd
for s in "A4 600" "A4 1200" "A3 600" "A3 1200"; do
    read -r size dpi <<<"$s"
    PPD=$P "$GSTORASTER" 1 u t 1 "PageSize=$size Resolution=${dpi}dpi ColorModel=Gray page-ranges=1" \
        "$D/text10.pdf" 2>/dev/null > "$D/page.ras"
    kib=$(PPD=$P "$M" 1 -i "$D/page.ras" -- "$F" 1 u t 1 "Resolution=${dpi}dpi ColorModel=Gray" 2>/dev/null | cut -d' ' -f2)
    printf '%-40s %10s\n' "  $size at $dpi dpi, 8-bit grey" "$kib"
done
rm -f "$D/page.ras" "$D/gs.lips" "$D/ours.lips"
