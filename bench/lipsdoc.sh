#!/usr/bin/env bash
# Documents through the CUPS filter against Ghostscript's own LIPS devices,
# measured in the same run: bytes per page of the LIPS stream and the time
# of the whole filter chain against gs writing the stream alone, on a
# 10-page text PDF and a 1-page photo PDF; and the filter's peak memory
# for A4 and A3 at 600 and 1200 dpi.
#
# The queues send a PDF to rastertoskev, which has gs draw it; CUPS runs
# pdftopdf before it, so the chain is timed with and without that step.
# The raster route (gstoraster, then the filter) is timed beside it.
# Each time is a median of RUNS, the chain and gs taking turns so that
# both meet the same load.
#
#   bench/lipsdoc.sh [BUILD_DIR]        (default: build-bench)
#
# Needs Ghostscript, ps2pdf, netpbm (pnmtops) and cups-filters
# (pdftopdf, gstoraster).  Inputs go to BUILD_DIR/bench-data and are
# never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-31}
. bench/prelude.sh
F=$PWD/$B/bin/rastertoskev
M=$B/bench/measure
CUPSFILTERS=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/filter
GS="gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4"

row() { printf '%-50s %11s %11s %7s\n' "$@"; }
once() { "$M" 1 -c "$1" 2>/dev/null | cut -d' ' -f1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "chain gs": the medians of the two commands, run by turns.
pair() {
    local a=() b=() i
    for ((i = 0; i < RUNS; i++)); do
        a+=("$(once "$1")")
        b+=("$(once "$2")")
    done
    echo "$(printf '%s\n' "${a[@]}" | median) $(printf '%s\n' "${b[@]}" | median)"
}
timed() {   # label, chain command, gs command
    local tc tg
    read -r tc tg <<<"$(pair "$2" "$3")"
    row "  $1" "$tc" "$tg" "$(ratio "$tc" "$tg")"
}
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

echo "runs per time: $RUNS (median, by turns with gs); bytes per page of the stream"
# ppd device dpi
for q in "lips4-600.ppd lips4 600" "lips3.ppd lips3 300" "lips2p.ppd lips2p 240"; do
    read -r ppd dev dpi <<<"$q"
    P=$PWD/cups/ppd/$ppd
    for doc in text10 photo; do
        pdf=$D/$doc.pdf
        $GS -sDEVICE=$dev -r$dpi -sOutputFile="$D/gs.lips" "$pdf"
        gsb=$(( $(stat -c %s "$D/gs.lips") / $(pages "$D/gs.lips") ))
        row "$doc, $dev $dpi dpi" "ours B/pg" "gs B/pg" "ratio"
        for model in Halftone Gray; do
            PPD=$P "$F" 1 u t 1 "ColorModel=$model" "$pdf" > "$D/ours.lips" 2>/dev/null
            ob=$(( $(stat -c %s "$D/ours.lips") / $(pages "$D/ours.lips") ))
            row "  ColorModel=$model" "$ob" "$gsb" "$(ratio "$ob" "$gsb")"
        done
        gs1="$GS -sDEVICE=$dev -r$dpi -sOutputFile=/dev/null $pdf"
        row "  time" "chain s" "gs s" "ratio"
        timed "rastertoskev (the queue's default)" \
            "PPD=$P $F 1 u t 1 '' $pdf > /dev/null" "$gs1"
        timed "pdftopdf | rastertoskev (CUPS's whole chain)" \
            "PPD=$P $CUPSFILTERS/pdftopdf 1 u t 1 '' $pdf | PPD=$P $F 1 u t 1 '' > /dev/null" "$gs1"
        timed "gstoraster | rastertoskev (the raster route)" \
            "PPD=$P $CUPSFILTERS/gstoraster 1 u t 1 '' $pdf | PPD=$P $F 1 u t 1 '' > /dev/null" "$gs1"
    done
done
echo "goal: bytes <= 1.0 x gs (aim 0.95), chain time <= 1.0 x gs"

echo
printf '%-40s %10s\n' "filter peak memory, page 1 of the text" "KiB"
P=$PWD/cups/ppd/lips4-600.ppd
for s in "A4 600" "A4 1200" "A3 600" "A3 1200"; do
    read -r size dpi <<<"$s"
    PPD=$P "$CUPSFILTERS/gstoraster" 1 u t 1 "PageSize=$size Resolution=${dpi}dpi ColorModel=Gray page-ranges=1" \
        "$D/text10.pdf" 2>/dev/null > "$D/page.ras"
    kib=$(PPD=$P "$M" 1 -i "$D/page.ras" -- "$F" 1 u t 1 "Resolution=${dpi}dpi ColorModel=Gray" 2>/dev/null | cut -d' ' -f2)
    printf '%-40s %10s\n' "  $size at $dpi dpi, 8-bit grey" "$kib"
done
# A document's pages come from gs through a buffer of a few pages: the
# filter and its gs together, beside gs's own LIPS device (which opens
# neither A3 nor 1200 dpi: "Unable to open the initial device").
for s in "A4 600" "A3 600" "A3 1200"; do
    read -r size dpi <<<"$s"
    kib=$(PPD=$P "$M" 1 -- "$F" 1 u t 1 "PageSize=$size Resolution=${dpi}dpi" "$D/text10.pdf" 2>/dev/null | cut -d' ' -f2)
    printf '%-40s %10s\n' "  $size at $dpi dpi, PDF: filter with gs" "$kib"
    [ "$dpi" = 600 ] || continue
    kib=$("$M" 1 -- gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE="${size,,}" -sDEVICE=lips4 -r"$dpi" \
        -sOutputFile=/dev/null "$D/text10.pdf" 2>/dev/null | cut -d' ' -f2 || true)
    kib=${kib:-"(refused)"}
    printf '%-40s %10s\n' "  $size at $dpi dpi, PDF: gs lips4 alone" "$kib"
done
rm -f "$D/page.ras" "$D/gs.lips" "$D/ours.lips"
