#!/usr/bin/env bash
# Whole processes that crop a line drawing and reduce it to 1/8 of its cropped width, keeping thin
# lines, timed side by side: Quarvel, ImageMagick, a netpbm pipeline and Pillow, with `cat` of the
# file as the floor. The drawings come from the project's generator; each tool runs several times,
# the tools taking turns (A B C D A B C D ...), after one round that is not timed. For each size it
# prints the median wall time of each whole process (start-up included), its ratio to Quarvel's, the
# peak resident memory (from /usr/bin/time -v), and the ink pixels of each output read back through
# one reader, against Quarvel's.
#
#   bench/compare.sh [--sizes WxH[,WxH...]] [--runs N] [--keep]
#
# Needs build/quarvel and build/make_drawing (make build); installs ImageMagick, netpbm, Pillow and
# Debian's time when they are missing. QUARVEL_BUILD names another build directory.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARVEL_BUILD:-$root/build}
sizes=2480x3508,9920x14032,16384x16384
runs=5
keep=false

usage() {
  cat <<EOF
Usage: bench/compare.sh [--sizes WxH[,WxH...]] [--runs N] [--keep]
  --sizes   drawings to generate and reduce (default $sizes)
  --runs    timed runs of each tool on each drawing (default $runs)
  --keep    keep the scratch directory (drawings, outputs, reports) and print its path
EOF
}

while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=${2:?--sizes needs a value}; shift 2 ;;
    --sizes=*) sizes=${1#*=}; shift ;;
    --runs) runs=${2:?--runs needs a value}; shift 2 ;;
    --runs=*) runs=${1#*=}; shift ;;
    --keep) keep=true; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --runs takes a whole number from 1" >&2; exit 2; }
IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  [[ $size =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] ||
    { echo "compare.sh: a size is WIDTHxHEIGHT, not \"$size\"" >&2; exit 2; }
done

for program in quarvel make_drawing; do
  [ -x "$build/$program" ] ||
    { echo "compare.sh: $build/$program is missing: build it first (make build)" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
"$root/tools/install_packages" imagemagick netpbm python3 python3-pil time

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-compare.XXXXXX")
if $keep; then
  echo "Scratch directory: $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi

# ImageMagick's default policy holds at most 256 MiB of pixels in memory and spills the rest to
# disk, up to 1 GiB, and refuses images beyond 16K pixels a side. Here it may use three quarters of
# the machine's memory and any size, so it is timed at its best.
memory_mib=$(awk '/^MemTotal:/ { printf "%d", $2 * 3 / 4 / 1024 }' /proc/meminfo)
cat >"$scratch/policy.xml" <<EOF
<policymap>
  <policy domain="resource" name="memory" value="${memory_mib}MiB"/>
  <policy domain="resource" name="map" value="${memory_mib}MiB"/>
  <policy domain="resource" name="area" value="64GP"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$scratch

# Pillow, through Debian's python3 for which it is installed. The palette index of the first pixel
# is the paper; a table on the indices gives the inverted image (paper 0, anything else 255), whose
# bounding box is the crop. Resizing with Image.BOX to the target size over that box is the crop and
# a box reduction at once (it spares Pillow a copy of the cropped raster), and any box that held ink
# is above 0: those are made ink (0), the rest paper (255).
read -r -d '' pillow_program <<'EOF' || true
import sys
from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the drawings are large on purpose
source, output, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
image = Image.open(source)
paper = image.getpixel((0, 0))
inverted = image.point([0 if index == paper else 255 for index in range(256)], "L")
reduced = inverted.resize((width, height), Image.BOX, box=inverted.getbbox())
reduced.point(lambda value: 0 if value else 255).save(output)
EOF

# Counts the ink (dark) pixels of PGM images, the first being Quarvel's. For each: its ink pixels,
# Quarvel's ink pixels with no ink of this image within one pixel (strokes it lost), and its ink
# pixels with no ink of Quarvel's within one pixel (strokes Quarvel has not). The one-pixel margin
# lets boxes placed a pixel apart agree.
read -r -d '' count_program <<'EOF' || true
import sys
from PIL import Image, ImageChops, ImageFilter

def ink_of(path):
    return Image.open(path).convert("L").point(lambda value: 255 if value < 128 else 0)

def count(mask):
    return mask.histogram()[255]

reference = ink_of(sys.argv[1])
near_reference = reference.filter(ImageFilter.MaxFilter(3))
for path in sys.argv[1:]:
    ink = ink_of(path)
    if ink.size != reference.size:
        print(count(ink), "-", "-", "%dx%d" % ink.size)
        continue
    lost = count(ImageChops.subtract(reference, ink.filter(ImageFilter.MaxFilter(3))))
    extra = count(ImageChops.subtract(ink, near_reference))
    print(count(ink), lost, extra, "-")
EOF

# The tools. Each reduces $source to $target_width x $target_height (the size Quarvel derives for
# 1/8 of the cropped width) as $outputs/TOOL.pcx, every process under /usr/bin/time -v with its
# report in LOG.N (the first argument is LOG).
timed() {
  local report=$1
  shift
  /usr/bin/time -v -o "$report" "$@"
}

tools=(quarvel imagemagick netpbm pillow cat)

run_quarvel() {
  timed "$1.1" "$build/quarvel" "$source" "$outputs/quarvel.pcx" --width "$target_width" >"$1.out"
}

# Paper (the corner colour) is trimmed; negated, the paper is 0 and ink above it, so after a box
# reduction any box that held ink is above 0. -threshold 0 makes those white and -negate black.
# An exact size (!) rather than 12.5%, so that the output is Quarvel's size to the pixel.
run_imagemagick() {
  timed "$1.1" /usr/bin/convert "$source" -trim +repage -negate -filter box \
    -resize "${target_width}x${target_height}!" -threshold 0 -negate "$outputs/imagemagick.pcx"
}

# pnmcrop trims the corner colour. pamscale's default, pixel mixing, gives each target pixel the
# mean of the source area it covers, so a box with any ink is below white (255) and pamthreshold
# makes it black. pbmreduce would lose the columns and rows beyond a multiple of 8 (the frame's
# right edge among them); pamscale -filter=box keeps the lines as well, a little slower.
run_netpbm() {
  timed "$1.1" pcxtoppm "$source" |
    timed "$1.2" ppmtopgm |
    timed "$1.3" pnmcrop |
    timed "$1.4" pamscale -width "$target_width" -height "$target_height" |
    timed "$1.5" pamthreshold -simple -threshold 0.999 |
    timed "$1.6" ppmtopcx -quiet >"$outputs/netpbm.pcx"
}

run_pillow() {
  timed "$1.1" /usr/bin/python3 -c "$pillow_program" "$source" "$outputs/pillow.pcx" \
    "$target_width" "$target_height"
}

run_cat() {
  timed "$1.1" cat "$source" >/dev/null
}

# Runs TOOL once as run RUN; when RUN is a number, appends "seconds KiB" to $results/TOOL: the wall
# time of the whole run and the peak resident memory, summed over the processes of a pipeline (an
# upper bound of what they held at once). Returns the tool's status.
measure() {
  local tool=$1 run=$2 log="$logs/$1.$2" start end status=0
  start=$EPOCHREALTIME
  "run_$tool" "$log" 2>"$log.err" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -eq 0 ] && [[ $run =~ ^[0-9]+$ ]]; then
    awk -v start="$start" -v end="$end" '
      /Maximum resident set size/ { kib += $NF }
      END { printf "%.6f %d\n", end - start, kib }' "$log".[0-9] >>"$results/$tool"
  fi
  return "$status"
}

# Median seconds and the largest peak of a results file.
summary() {
  sort -n "$1" | awk '{ s[NR] = $1; if ($2 > kib) kib = $2 }
    END { m = NR % 2 ? s[(NR + 1) / 2] : (s[NR / 2] + s[NR / 2 + 1]) / 2; printf "%.6f %d\n", m, kib }'
}

echo "Machine: $(nproc) processors, $(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

for size in "${size_list[@]}"; do
  width=${size%x*}
  height=${size#*x}
  here="$scratch/$size"
  source="$here/drawing.pcx"
  outputs="$here/out"
  logs="$here/log"
  results="$here/results"
  mkdir -p "$outputs" "$logs" "$results"
  "$build/make_drawing" "$source" "$width" "$height" >/dev/null

  # The crop, from the program's own line (a 1 x 1 target fits any drawing), and 1/8 of its width.
  clipping=$("$build/quarvel" "$source" "$here/probe.pcx" --size 1x1 | grep '^Clipping from')
  [[ $clipping =~ \(([0-9]+),([0-9]+)\)\ to\ \(([0-9]+),([0-9]+)\) ]] ||
    { echo "compare.sh: no clipping line from quarvel for $size" >&2; exit 1; }
  crop_width=$((BASH_REMATCH[3] - BASH_REMATCH[1] + 1))
  crop_height=$((BASH_REMATCH[4] - BASH_REMATCH[2] + 1))
  target_width=$((crop_width / 8 > 0 ? crop_width / 8 : 1))

  # The round that is not timed: it fills the page cache, gives Quarvel's size for the peers, and
  # leaves out a tool that fails.
  measure quarvel warm-up
  [[ $(cat "$logs/quarvel.warm-up.out") =~ dimensions\ ([0-9]+)x([0-9]+) ]] ||
    { echo "compare.sh: no size line from quarvel for $size" >&2; exit 1; }
  target_height=${BASH_REMATCH[2]}
  working=(quarvel)
  for tool in "${tools[@]:1}"; do
    if measure "$tool" warm-up; then
      working+=("$tool")
    else
      echo "$tool failed on $size and is left out:" >&2
      sed 's/^/  /' "$logs/$tool.warm-up.err" >&2
    fi
  done

  for ((run = 1; run <= runs; ++run)); do
    for tool in "${working[@]}"; do
      measure "$tool" "$run" || { echo "compare.sh: $tool failed in run $run on $size" >&2; exit 1; }
    done
  done

  # Every output read back by one reader, netpbm's, and counted.
  pgms=()
  for tool in "${working[@]}"; do
    [ "$tool" = cat ] && continue
    pcxtoppm "$outputs/$tool.pcx" | ppmtopgm >"$outputs/$tool.pgm"
    pgms+=("$outputs/$tool.pgm")
  done
  mapfile -t counts < <(/usr/bin/python3 -c "$count_program" "${pgms[@]}")

  echo
  echo "$width x $height drawing: $(stat -c %s "$source")-byte file, cropped to" \
    "$crop_width x $crop_height, reduced to $target_width x $target_height;" \
    "$runs timed runs of each, alternating"
  read -r quarvel_seconds _ < <(summary "$results/quarvel")
  printf '%-12s %10s %10s %10s %10s %8s %8s %8s\n' tool "median s" "x quarvel" "peak MiB" \
    "ink px" "% of Q" lost extra
  index=0
  for tool in "${working[@]}"; do
    read -r seconds kib < <(summary "$results/$tool")
    digits=2
    [ "$tool" = cat ] && digits=4  # the floor lies far below
    ratio=$(awk -v a="$seconds" -v b="$quarvel_seconds" -v d="$digits" \
      'BEGIN { printf "%." d "f", a / b }')
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    if [ "$tool" = cat ]; then
      printf '%-12s %10.4f %10s %10s\n' "cat (floor)" "$seconds" "$ratio" "$mib"
      continue
    fi
    read -r ink lost extra other_size <<<"${counts[index]}"
    index=$((index + 1))
    read -r quarvel_ink _ <<<"${counts[0]}"
    share=$(awk -v a="$ink" -v b="$quarvel_ink" 'BEGIN { printf "%.1f", 100 * a / b }')
    printf '%-12s %10.4f %10s %10s %10s %8s %8s %8s\n' "$tool" "$seconds" "$ratio" "$mib" "$ink" \
      "$share" "$lost" "$extra"
    [ "$other_size" = - ] || echo "  ($tool wrote $other_size, not Quarvel's size)"
  done
  if [ -s "$results/cat" ]; then
    read -r cat_seconds _ < <(summary "$results/cat")
    awk -v q="$quarvel_seconds" -v c="$cat_seconds" -v bytes="$(stat -c %s "$source")" 'BEGIN {
      printf "quarvel: %.1f times the cat floor, %.1f ns per byte of the file\n", q / c, 1e9 * q / bytes }'
  fi
  echo "(netpbm's memory is the sum of its six processes' peaks; lost: Quarvel's ink pixels with" \
    "no ink of that output within one pixel; extra: its ink pixels with none of Quarvel's within one)"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
