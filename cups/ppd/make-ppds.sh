#!/bin/sh
# Writes the PPDs of the LIPS printer queues into this script's folder:
#   cups/ppd/make-ppds.sh
# One PPD per LIPS level and resolution.  A document is rendered at the
# printer's resolution (Scale 1) and goes out as blocks of its printable
# area, the sheet less 5 mm a side.  At a larger scale each page is
# rendered at the printer's resolution divided by the scale and the
# filter rastertoskev enlarges it again while dithering, as skev does a
# picture; such pages may be 2048 pixels wide at most, so a sheet and a
# scale that give a wider page exclude each other.  Pictures (PNM, MAG,
# PNG) print at the Scale the job names, else at skevPictureScale.
set -eu
cd "$(dirname "$0")"

# name  text  width height (points, portrait); each has a LIPS paper
# number (cups/lipspaper.cpp).
sizes='A4 A4 595 842
A3 A3 842 1191
A5 A5 420 595
B4 B4_(JIS) 729 1032
B5 B5_(JIS) 516 729
B6 B6_(JIS) 363 516
Letter US_Letter 612 792
Legal US_Legal 612 1008
Tabloid 11x17_(Ledger) 792 1224
Executive Executive 522 756
Postcard Postcard 283 420
EnvYou4 Envelope_You_4 298 666'

# The unprintable edge of every sheet, points (5 mm).
margin=14.17

# file pcfile product level dpi colour picture-scale
models='lips2p.ppd SKLIPS2P LIPS_II+ 21 240 no 1
lips3.ppd SKLIPS3 LIPS_III 31 300 no 2
lips4-300.ppd SKLIPS43 LIPS_IV 40 300 no 2
lips4-600.ppd SKLIPS46 LIPS_IV 40 600 no 3
lips4c.ppd SKLIPS4C LIPS_IVc 41 600 yes 3'

# The far edge of the printable area of a side of `points`.
inner() {
  awk -v p="$1" -v m="$margin" 'BEGIN { printf "%.2f\n", p - m }'
}

# Pixels across the imageable area of a sheet of `points` at dpi / scale.
pixels() {
  awk -v p="$1" -v d="$2" -v s="$3" -v m="$margin" 'BEGIN { printf "%d\n", (p - 2 * m) * d / s / 72 + 0.5 }'
}

# What the printer does with the sheets: the filter reads the marked
# choices and sends the LIPS commands (PJL for the toner).  Sides, face-up
# output and pages per sheet are LIPS IV commands.  Manual feed is paper
# source 1 below LIPS IV, the number of a first cassette there.
sheet_options() {
  level=$1
  echo '*OpenUI *InputSlot/Paper Source: PickOne'
  echo '*OrderDependency: 50 AnySetup *InputSlot'
  echo '*DefaultInputSlot: Default'
  echo '*InputSlot Default/Printer Default: ""'
  if [ "$level" -ge 40 ]; then
    echo '*InputSlot Cassette1/Cassette 1: ""'
  fi
  echo '*InputSlot Cassette2/Cassette 2: ""'
  echo '*InputSlot Cassette3/Cassette 3: ""'
  echo '*InputSlot Manual/Manual Feed: ""'
  echo '*CloseUI: *InputSlot'
  echo
  if [ "$level" -ge 40 ]; then
    cat <<'LIPS4'
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 50 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex

*OpenUI *OutputBin/Output: PickOne
*OrderDependency: 50 AnySetup *OutputBin
*DefaultOutputBin: Default
*OutputBin Default/Printer Default: ""
*OutputBin FaceUp/Face Up: ""
*CloseUI: *OutputBin

*OpenUI *Nup/Pages per Sheet by the Printer: PickOne
*OrderDependency: 50 AnySetup *Nup
*DefaultNup: 1
*Nup 1/1: ""
*Nup 2/2: ""
*Nup 4/4: ""
*CloseUI: *Nup

LIPS4
  fi
  echo '*OpenUI *TonerDensity/Toner Density: PickOne'
  echo '*OrderDependency: 50 AnySetup *TonerDensity'
  echo '*DefaultTonerDensity: Default'
  echo '*TonerDensity Default/Printer Default: ""'
  for d in 1 2 3 4 5; do
    echo "*TonerDensity $d/$d: \"\""
  done
  echo '*CloseUI: *TonerDensity'
  echo
  echo '*OpenUI *TonerSaving/Toner Saving: PickOne'
  echo '*OrderDependency: 50 AnySetup *TonerSaving'
  echo '*DefaultTonerSaving: Default'
  echo '*TonerSaving Default/Printer Default: ""'
  echo '*TonerSaving On/On: ""'
  echo '*TonerSaving Off/Off: ""'
  echo '*CloseUI: *TonerSaving'
  echo
}

ppd() {
  file=$1 pc=$2 product=$(echo "$3" | tr _ ' ') level=$4 dpi=$5 colour=$6 picscale=$7
  # LIPS IV printers also print at 1200 dpi.
  dpis=$dpi
  [ "$level" -ge 40 ] && [ "$dpi" -ne 1200 ] && dpis="$dpi 1200"
  model="Canon $product ${dpi}dpi skev"
  cat <<HEAD
*PPD-Adobe: "4.3"
*% A Canon $product printer at $dpi dpi through skev's filter rastertoskev.
*% Written by make-ppds.sh beside this file.
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "$pc.PPD"
*Manufacturer: "Canon"
*Product: "($product)"
*ModelName: "$model"
*ShortNickName: "$model"
*NickName: "$model, pixtools 1.0"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
HEAD
  if [ "$colour" = yes ]; then
    echo '*ColorDevice: True'
    echo '*DefaultColorSpace: RGB'
  else
    echo '*ColorDevice: False'
    echo '*DefaultColorSpace: Gray'
  fi
  cat <<HEAD
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*% The LIPS level the filter sends.
*cupsModelNumber: $level
*cupsManualCopies: True
*% Dots per pixel of a picture when the job does not name a Scale.
*skevPictureScale: "$picscale"
*cupsFilter2: "application/vnd.cups-raster application/vnd.canon-lips 0 rastertoskev"
*% Documents (PDF, and what CUPS turns into PDF): the filter has them
*% drawn by Ghostscript over the printable area, one step instead of two.
*cupsFilter2: "application/vnd.cups-pdf application/vnd.canon-lips 0 rastertoskev"
*% LIPS streams (skev -b) and what pixtools.convs turns into them go to
*% the printer as they are.
*cupsFilter2: "application/vnd.canon-lips application/vnd.canon-lips 0 -"

HEAD
  # The sheets: the raster is the whole sheet; the printer prints the
  # sheet less its edges.
  echo "*HWMargins: $margin $margin $margin $margin"
  echo '*VariablePaperSize: True'
  echo '*MaxMediaWidth: "842"'
  echo '*MaxMediaHeight: "1191"'
  echo '*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"'
  echo '*ParamCustomPageSize Width: 1 points 284 842'
  echo '*ParamCustomPageSize Height: 2 points 419 1191'
  echo '*ParamCustomPageSize WidthOffset: 3 points 0 0'
  echo '*ParamCustomPageSize HeightOffset: 4 points 0 0'
  echo '*ParamCustomPageSize Orientation: 5 int 0 0'
  echo
  for opt in PageSize PageRegion; do
    ui=$([ $opt = PageSize ] && echo "*OpenUI *PageSize/Media Size: PickOne" ||
         echo "*OpenUI *PageRegion/Media Size: PickOne")
    echo "$ui"
    echo "*OrderDependency: 10 AnySetup *$opt"
    echo "*Default$opt: A4"
    echo "$sizes" | while read -r name text w h; do
      echo "*$opt $name/$(echo "$text" | tr _ ' '): \"<</PageSize[$w $h]/ImagingBBox null>>setpagedevice\""
    done
    echo "*CloseUI: *$opt"
    echo
  done
  echo '*DefaultImageableArea: A4'
  echo "$sizes" | while read -r name text w h; do
    echo "*ImageableArea $name/$(echo "$text" | tr _ ' '): \"$margin $margin $(inner "$w") $(inner "$h")\""
  done
  echo '*DefaultPaperDimension: A4'
  echo "$sizes" | while read -r name text w h; do
    echo "*PaperDimension $name/$(echo "$text" | tr _ ' '): \"$w $h\""
  done
  echo

  echo '*OpenUI *ColorModel/Output Mode: PickOne'
  echo '*OrderDependency: 10 AnySetup *ColorModel'
  if [ "$colour" = yes ]; then
    echo '*DefaultColorModel: RGB'
    echo '*ColorModel RGB/Colour: "<</cupsColorOrder 0/cupsColorSpace 1/cupsBitsPerColor 8>>setpagedevice"'
  else
    echo '*DefaultColorModel: Halftone'
  fi
  echo '*ColorModel Gray/Black and white: "<</cupsColorOrder 0/cupsColorSpace 0/cupsBitsPerColor 8>>setpagedevice"'
  # One bit a dot, halftoned by the renderer as Ghostscript's own LIPS
  # devices do: the quickest and leanest way for documents, and the
  # default of the black-and-white queues.  At a scale of 2 to 4 the
  # filter enlarges the halftone's dots.
  echo '*ColorModel Halftone/Black and white, halftoned by the renderer: "<</cupsColorOrder 0/cupsColorSpace 3/cupsBitsPerColor 1>>setpagedevice"'
  echo '*CloseUI: *ColorModel'
  echo

  # The printer's resolution first; the scale then sets the raster's.
  echo '*OpenUI *Resolution/Resolution: PickOne'
  echo '*OrderDependency: 20 AnySetup *Resolution'
  echo "*DefaultResolution: ${dpi}dpi"
  for d in $dpis; do
    echo "*Resolution ${d}dpi/$d dpi: \"<</HWResolution[$d $d]>>setpagedevice\""
  done
  echo '*CloseUI: *Resolution'
  echo
  echo '*OpenUI *Scale/Dots per pixel: PickOne'
  echo '*OrderDependency: 30 AnySetup *Scale'
  echo "*DefaultScale: 1"
  echo '*Scale 1/1 x 1 dots, the printer'"'"'s resolution: ""'
  for s in 2 3 4; do
    r=$((dpi / s))
    echo "*Scale $s/$s x $s dots, $r dpi pixels: \"<</HWResolution[$r $r]>>setpagedevice\""
  done
  echo '*CloseUI: *Scale'
  echo
  echo '*OpenUI *Dither/Grey dither: PickOne'
  echo '*OrderDependency: 40 AnySetup *Dither'
  echo '*DefaultDither: ErrorDiffusion'
  echo '*Dither Ordered/Ordered pattern: ""'
  echo '*Dither ErrorDiffusion/Error diffusion: ""'
  echo '*CloseUI: *Dither'
  echo

  sheet_options "$level"

  echo "*% Sheets too wide for a scale: more than 2048 pixels across."
  echo "$sizes" | while read -r name text w h; do
    for s in 2 3 4; do
      if [ "$(pixels "$w" "$dpi" "$s")" -gt 2048 ]; then
        echo "*UIConstraints: *PageSize $name *Scale $s"
        echo "*UIConstraints: *Scale $s *PageSize $name"
      fi
    done
  done
  for d in $dpis; do
    [ "$d" -eq "$dpi" ] && continue
    for s in 2 3 4; do
      echo "*UIConstraints: *Resolution ${d}dpi *Scale $s"
      echo "*UIConstraints: *Scale $s *Resolution ${d}dpi"
    done
  done
  echo
  echo '*DefaultFont: Courier'
  echo '*Font Courier: Standard "(002.004S)" Standard ROM'
  echo '*% End of the PPD'
}

echo "$models" | while read -r file pc product level dpi colour picscale; do
  ppd "$file" "$pc" "$product" "$level" "$dpi" "$colour" "$picscale" > "$file"
done
