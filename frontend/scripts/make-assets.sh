#!/usr/bin/env bash
# Makes the interface's own images and sound with Debian tools (ImageMagick, sox, lame) and writes them
# under frontend/public. The outputs are committed; run this again only to change them.
#   frontend/scripts/make-assets.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
public="$here/../public"
# /usr/local/bin may hold a stand-in named convert; ImageMagick's own lives in /usr/bin.
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for tool in "$convert" /usr/bin/sox /usr/bin/lame; do
  [ -x "$tool" ] || { echo "make-assets: $tool missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -f "$font" ] || { echo "make-assets: $font missing (package fonts-dejavu-core)" >&2; exit 1; }

mkdir -p "$public/assets/platforms" "$public/song"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A rounded tile with a short text: size, background, foreground, text, output.
tile() {
  local size=$1 bg=$2 fg=$3 text=$4 out=$5
  local r=$((size / 5)) pt=$((size * 2 / (${#text} + 2)))
  [ "$pt" -gt $((size / 2)) ] && pt=$((size / 2))
  "$convert" -size "${size}x${size}" xc:none -fill "$bg" -draw "roundrectangle 0,0,$((size - 1)),$((size - 1)),$r,$r" \
    -font "$font" -pointsize "$pt" -fill "$fg" -gravity center -annotate +0+0 "$text" \
    -strip -define png:exclude-chunks=date,time "$out"
}

# code, background, label
while read -r code bg label; do
  tile 128 "$bg" white "$label" "$public/assets/platforms/$code.png"
done <<'LIST'
99 #f5b400 99
aa #7c3aed AA
ad #e11d48 AD
af #6d28d9 AF
bd #0f766e BD
ccm #2563eb CCM
cw #ea580c CW
dd #dc2626 DD
di #0891b2 DI
dm #b91c1c DM
if #ea1d2c iF
kt #facc15 KT
mc #65a30d MC
mcai #0284c7 MCAI
mp #c026d3 MP
p10 #16a34a P10
qd #f97316 QD
td #1d4ed8 TD
zs #334155 ZS
LIST
tile 128 '#94a3b8' white '?' "$public/assets/platforms/default.png"

# The ERP's mark: a white "T" in a ring, on a transparent ground, for the dark side bar.
"$convert" -size 128x128 xc:none -stroke white -strokewidth 10 -fill none -draw "circle 64,64 64,10" \
  -stroke none -fill white -font "$font" -pointsize 72 -gravity center -annotate +0+4 T \
  -strip -define png:exclude-chunks=date,time "$public/assets/tavelo-logo-icone-white.png"

# The new-order chime: three bell-like notes (a fifth and an octave above A5) that ring out, twice.
for n in 880 1318.5 1760; do
  /usr/bin/sox -n -r 44100 -c 1 "$work/n$n.wav" synth 1.1 sine "$n" fade q 0.005 1.1 1.0 vol 0.5
done
/usr/bin/sox "$work/n880.wav" "$work/n1318.5.wav" "$work/n1760.wav" "$work/run.wav" splice -q 1.1,0.25 2.2,0.25
/usr/bin/sox "$work/run.wav" "$work/run.wav" -c 2 "$work/chime.wav" pad 0 0.4 gain -n -3
/usr/bin/lame --quiet --cbr -b 192 --resample 44.1 --noreplaygain -t "$work/chime.wav" "$public/song/new-order.mp3"
echo "make-assets: wrote $public/assets and $public/song/new-order.mp3"
