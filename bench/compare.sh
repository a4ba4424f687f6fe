#!/usr/bin/env bash
# Whole processes that crop a line drawing and reduce it to 1/8 of its cropped width, keeping thin
# lines, timed side by side: Quarvel, ImageMagick, a netpbm pipeline and Pillow, with `cat` of the
# file as the floor. The drawings come from the project's generator; each tool runs several times,
# the tools taking turns (A B C D A B C D ...), after one round that is not timed. For each size it
# prints the median wall time of each whole process (start-up included), its ratio to Quarvel's, the
# peak resident memory (from /usr/bin/time -v), and the ink pixels of each output read back through
# one reader, against Quarvel's.
#
# The formats section does the same job on the drawing (9920 x 14032 unless --formats says) in four
# other formats, made from it once, untimed, by netpbm: a 1-bit grey PNG, an 8-bit grey PNG, a raw
# PBM and a CCITT Group 4 TIFF (netpbm's strips of a few rows). Ink is Y < 128, as Quarvel judges a
# grey image. Each output is in its source's format (PNG to PNG, PBM to PBM, TIFF to TIFF, G4 again),
# and the tools are Quarvel, Pillow, libvips' command line (one process for each of crop, threshold,
# reduction and threshold-and-save, over .v files in /dev/shm; it is given Quarvel's crop box, since
# find_trim smooths the image with a median filter first and so misses a one-pixel frame),
# GraphicsMagick and `cat`, in the same columns. A summary of the four follows, in milliseconds:
# Quarvel's median and peak, each peer's median, the format's decoder alone and Quarvel's reduction
# in memory (from micro_bench on the very files, when the build has it: -DQUARVEL_BENCH=ON), and
# Quarvel's median over its bound, the larger of a quarter of the fastest peer's median and 1.2
# times the decoder's. With --keep, formats-WxH/sources in the scratch directory holds the four
# files, as micro_bench's QUARVEL_BENCH_SOURCES takes them.
#
# The dense section times the generator's dense drawing (make_drawing --density D, 17 unless
# --density says: at 9920 x 14032 an 8-bit file of 12.6 MB, 6.1 % ink) against Pillow and `cat`,
# and Quarvel with --threads 1 as well when the program has that option. At the --layouts size
# (9920 x 14032) it is written in every PCX layout: 8-bit, 1-bit, 1 bit in 2, 3 and 4 planes, 2-bit
# and 4-bit (which Pillow does not read: Quarvel alone), and 8-bit stored (Encoding 0, which Pillow
# reads as run-length data: Quarvel alone); at the --large size (16384 x 16384) in 8 bits, and a
# batch of --batch copies of that file (15) is reduced by one `quarvel --out-dir` run; at the
# --halftone size (7680 x 10864, A4's proportions: 0.54 MB) comes make_drawing --halftone, a 1-bit
# ordered dither of a grey ramp under the plain drawing's strokes: three quarters of its bytes are
# neither 0x00 nor 0xFF, and they repeat for dozens of bytes, so that the file is small for its runs.
# Each row prints a table as above; a summary follows: the generator's file sizes and ink, Quarvel's
# median and peak, its ratios to Pillow's, to cat's and to its own on the 8-bit file of the same size
# (/ 8-bit), and its nanoseconds per byte of the file. The files and outputs of this section lie in
# /dev/shm where it can be written.
#
#   bench/compare.sh [--sizes WxH[,WxH...]|none] [--formats WxH[,WxH...]|none] [--layouts WxH|none]
#                    [--large WxH|none] [--batch N] [--halftone WxH|none] [--density D] [--runs N]
#                    [--keep]
#
# Needs build/quarvel and build/make_drawing (make build); installs ImageMagick, netpbm, Pillow,
# libvips' tools, GraphicsMagick and Debian's time when they are missing. QUARVEL_BUILD names
# another build directory.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARVEL_BUILD:-$root/build}
sizes=2480x3508,9920x14032,16384x16384
formats=9920x14032
layouts=9920x14032
large=16384x16384
batch=15
halftone=7680x10864
density=17
runs=5
keep=false

usage() {
  cat <<EOF
Usage: bench/compare.sh [--sizes WxH[,WxH...]|none] [--formats WxH[,WxH...]|none] [--layouts WxH|none]
                        [--large WxH|none] [--batch N] [--halftone WxH|none] [--density D] [--runs N]
                        [--keep]
  --sizes    drawings to generate and reduce as PCX (default $sizes)
  --formats  drawings to reduce as 1-bit PNG, 8-bit grey PNG, PBM and G4 TIFF (default $formats)
  --layouts  the dense drawing in every PCX layout, stored 8-bit too (default $layouts)
  --large    the dense drawing in 8 bits, and the batch at that size (default $large)
  --batch    copies of the --large file reduced in one --out-dir run (default $batch; 0: none)
  --halftone the 1-bit halftone (default $halftone)
  --density  make_drawing --density of the dense drawing (default $density)
  --runs     timed runs of each tool on each drawing (default $runs)
  --keep     keep the scratch directories (drawings, outputs, reports) and print their paths
EOF
}

while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=${2:?--sizes needs a value}; shift 2 ;;
    --sizes=*) sizes=${1#*=}; shift ;;
    --formats) formats=${2:?--formats needs a value}; shift 2 ;;
    --formats=*) formats=${1#*=}; shift ;;
    --layouts) layouts=${2:?--layouts needs a value}; shift 2 ;;
    --layouts=*) layouts=${1#*=}; shift ;;
    --large) large=${2:?--large needs a value}; shift 2 ;;
    --large=*) large=${1#*=}; shift ;;
    --batch) batch=${2:?--batch needs a value}; shift 2 ;;
    --batch=*) batch=${1#*=}; shift ;;
    --halftone) halftone=${2:?--halftone needs a value}; shift 2 ;;
    --halftone=*) halftone=${1#*=}; shift ;;
    --density) density=${2:?--density needs a value}; shift 2 ;;
    --density=*) density=${1#*=}; shift ;;
    --runs) runs=${2:?--runs needs a value}; shift 2 ;;
    --runs=*) runs=${1#*=}; shift ;;
    --keep) keep=true; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --runs takes a whole number from 1" >&2; exit 2; }
[[ $density =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --density takes a whole number from 1" >&2; exit 2; }
[[ $batch =~ ^[0-9]+$ ]] || { echo "compare.sh: --batch takes a whole number" >&2; exit 2; }
size_list=()
format_list=()
dense_list=()  # the dense section's sizes, each with what is made at it
[ "$sizes" = none ] || IFS=, read -r -a size_list <<<"$sizes"
[ "$formats" = none ] || IFS=, read -r -a format_list <<<"$formats"
[ "$layouts" = none ] || dense_list+=("layouts:$layouts")
[ "$large" = none ] || dense_list+=("large:$large")
[ "$halftone" = none ] || dense_list+=("halftone:$halftone")
for size in "${size_list[@]}" "${format_list[@]}" "${dense_list[@]#*:}"; do
  [[ $size =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] ||
    { echo "compare.sh: a size is WIDTHxHEIGHT, not \"$size\"" >&2; exit 2; }
done

for program in quarvel make_drawing; do
  [ -x "$build/$program" ] ||
    { echo "compare.sh: $build/$program is missing: build it first (make build)" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
# The steps' lines, which give the crop and the result's size, are asked for where the program
# prints none by default; a batch run again replaces its outputs where it would keep them.
verbose=() force=()
"$build/quarvel" --help 2>/dev/null | grep -q -- '--verbose' && verbose=(-v)
"$build/quarvel" --help 2>/dev/null | grep -q -- '--force' && force=(-f)
packages=(imagemagick netpbm python3 python3-pil time)
[ ${#format_list[@]} -eq 0 ] || packages+=(libvips-tools graphicsmagick)
"$root/tools/install_packages" "${packages[@]}"

# What is removed at the end: the scratch directories, unless --keep, and the .v files always.
remove_at_exit=()
trap 'rm -rf "${remove_at_exit[@]}"' EXIT
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-compare.XXXXXX")
if $keep; then
  echo "Scratch directory: $scratch"
else
  remove_at_exit+=("$scratch")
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
  timed "$1.1" "$build/quarvel" "$source" "$outputs/quarvel.pcx" --width "$target_width" "${verbose[@]}" >"$1.out"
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

# Runs TOOL once as run RUN (the function $runner$TOOL); when RUN is a number, appends "seconds KiB"
# to $results/TOOL: the wall time of the whole run and the peak resident memory, summed over the
# processes of a pipeline (an upper bound of what they held at once). Returns the tool's status.
runner=run_
measure() {
  local tool=$1 run=$2 log="$logs/$1.$2" start end status=0
  start=$EPOCHREALTIME
  "$runner$tool" "$log" 2>"$log.err" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -eq 0 ] && [[ $run =~ ^[0-9]+$ ]]; then
    awk -v start="$start" -v end="$end" '
      /Maximum resident set size/ { kib += $NF }
      END { printf "%.6f %d\n", end - start, kib }' "$log".[0-9] >>"$results/$tool"
  fi
  return "$status"
}

# An output as PGM, read by netpbm.
to_pgm() {
  case $1 in
    *.pcx) pcxtoppm "$1" | ppmtopgm ;;
    *.png) pngtopam "$1" | ppmtopgm ;;
    *.pbm) ppmtopgm "$1" ;;
    *.tif) tifftopnm "$1" 2>/dev/null | ppmtopgm ;;
  esac
}

# The table of a drawing's runs: each tool's median, its ratio to Quarvel's, its peak memory, and
# the ink of its output (of extension EXT, read back by netpbm) against Quarvel's. With KEY, the
# figures the formats' summary needs go into row_figures under it.
print_table() {
  local ext=$1 key=${2:-} tool seconds kib digits ratio mib ink lost extra other_size quarvel_ink share
  local pgms=() counts index=0 most_extra=0
  for tool in "${working[@]}"; do
    [ "$tool" = cat ] && continue
    to_pgm "$outputs/$tool.$ext" >"$outputs/$tool.pgm"
    pgms+=("$outputs/$tool.pgm")
  done
  mapfile -t counts < <(/usr/bin/python3 -c "$count_program" "${pgms[@]}")
  read -r quarvel_seconds _ < <(summary "$results/quarvel")
  printf '%-12s %10s %10s %10s %10s %8s %8s %8s\n' tool "median s" "x quarvel" "peak MiB" \
    "ink px" "% of Q" lost extra
  for tool in "${working[@]}"; do
    read -r seconds kib < <(summary "$results/$tool")
    digits=2
    [ "$tool" = cat ] && digits=4  # the floor lies far below
    ratio=$(awk -v a="$seconds" -v b="$quarvel_seconds" -v d="$digits" \
      'BEGIN { printf "%." d "f", a / b }')
    mib=$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')
    [ -n "$key" ] && row_figures[$key,$tool]=$seconds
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
    if [ "$tool" = quarvel ]; then
      [ -n "$key" ] && row_figures[$key,mib]=$mib row_figures[$key,ink]=$ink
    elif [ "$extra" != - ] && [ "$extra" -gt "$most_extra" ]; then
      most_extra=$extra
    fi
  done
  [ -n "$key" ] && row_figures[$key,extra]=$most_extra
  return 0
}

# Runs each TOOL once untimed after Quarvel's untimed run, leaving out (and saying so) one that
# fails, then $runs timed rounds of Quarvel and the rest in turns. WHAT names the source in the
# messages; `working` is left holding the tools that ran.
time_in_turns() {
  local what=$1 tool run
  shift
  working=(quarvel)
  for tool in "$@"; do
    if measure "$tool" warm-up; then
      working+=("$tool")
    else
      echo "$tool failed on $what and is left out:" >&2
      sed 's/^/  /' "$logs/$tool.warm-up.err" >&2
    fi
  done
  for ((run = 1; run <= runs; ++run)); do
    for tool in "${working[@]}"; do
      measure "$tool" "$run" || { echo "compare.sh: $tool failed in run $run on $what" >&2; exit 1; }
    done
  done
}

# The crop of $source from Quarvel's own line (a 1 x 1 target, written as PROBE, fits any drawing)
# into crop_left, crop_top, crop_width and crop_height, and 1/8 of its width into target_width.
find_crop() {
  local clipping
  clipping=$("$build/quarvel" "$source" "$1" --size 1x1 "${verbose[@]}" | grep '^Clipping from')
  [[ $clipping =~ \(([0-9]+),([0-9]+)\)\ to\ \(([0-9]+),([0-9]+)\) ]] ||
    { echo "compare.sh: no clipping line from quarvel for $source" >&2; exit 1; }
  crop_left=${BASH_REMATCH[1]}
  crop_top=${BASH_REMATCH[2]}
  crop_width=$((BASH_REMATCH[3] - BASH_REMATCH[1] + 1))
  crop_height=$((BASH_REMATCH[4] - BASH_REMATCH[2] + 1))
  target_width=$((crop_width / 8 > 0 ? crop_width / 8 : 1))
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

  find_crop "$here/probe.pcx"

  # The round that is not timed: it fills the page cache, gives Quarvel's size for the peers, and
  # leaves out a tool that fails.
  measure quarvel warm-up
  [[ $(cat "$logs/quarvel.warm-up.out") =~ dimensions\ ([0-9]+)x([0-9]+) ]] ||
    { echo "compare.sh: no size line from quarvel for $size" >&2; exit 1; }
  target_height=${BASH_REMATCH[2]}
  time_in_turns "$size" "${tools[@]:1}"

  echo
  echo "$width x $height drawing: $(stat -c %s "$source")-byte file, cropped to" \
    "$crop_width x $crop_height, reduced to $target_width x $target_height;" \
    "$runs timed runs of each, alternating"
  print_table pcx
  if [ -s "$results/cat" ]; then
    read -r cat_seconds _ < <(summary "$results/cat")
    awk -v q="$quarvel_seconds" -v c="$cat_seconds" -v bytes="$(stat -c %s "$source")" 'BEGIN {
      printf "quarvel: %.1f times the cat floor, %.1f ns per byte of the file\n", q / c, 1e9 * q / bytes }'
  fi
  echo "(netpbm's memory is the sum of its six processes' peaks; lost: Quarvel's ink pixels with" \
    "no ink of that output within one pixel; extra: its ink pixels with none of Quarvel's within one)"
done

# ---------------------------------------------------------------------------------------------
# The formats section. Each source is $source, its extension $format_ext (that of its outputs),
# reduced to $target_width x $target_height; $crop_left, $crop_top, $crop_width and $crop_height are
# Quarvel's crop, $horizontal_factor and $vertical_factor the crop's sides over the target's.

format_tools=(quarvel pillow vips gm cat)

run_format_quarvel() {
  timed "$1.1" "$build/quarvel" "$source" "$outputs/quarvel.$format_ext" --width "$target_width" "${verbose[@]}" >"$1.out"
}

# Pillow as above, from the lightness: ink (Y < 128) is made 255 and paper 0, so that the box
# reduction over the bounding box leaves above 0 every box that held ink; those become ink in a
# 1-bit image, saved in the source's format (TIFF in Group 4).
read -r -d '' pillow_format_program <<'PYTHON' || true
import sys
from PIL import Image

Image.MAX_IMAGE_PIXELS = None  # the drawings are large on purpose
source, output, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
image = Image.open(source)
if image.mode != "L":
    image = image.convert("L")
inverted = image.point([255] * 128 + [0] * 128)
reduced = inverted.resize((width, height), Image.BOX, box=inverted.getbbox())
result = reduced.point([255] + [0] * 255, "1")
if output.endswith(".tif"):
    result.save(output, compression="group4")
else:
    result.save(output)
PYTHON

run_format_pillow() {
  timed "$1.1" /usr/bin/python3 -c "$pillow_format_program" "$source" "$outputs/pillow.$format_ext" \
    "$target_width" "$target_height"
}

# libvips' command line, one operation a process, each writing a .v file that the next one maps,
# in memory (/dev/shm) where it can be: on the disk, those hundreds of megabytes of dirty pages would
# be flushed by the next fsync on the file system, Quarvel's of its output.
# The crop is Quarvel's box: find_trim smooths the image with a 3 x 3 median before it looks, and so
# takes a one-pixel frame for noise. Ink is made 255 and paper 0; reduce with the linear kernel, by
# the exact factors to Quarvel's size, gives every source pixel a weight in the target pixels around
# it, so that a box that held ink stays above 0; those become ink (0), saved in one bit.
run_format_vips() {
  local save
  case $format_ext in
    png) save="$outputs/vips.png[bitdepth=1]" ;;
    pbm) save="$outputs/vips.pbm" ;;
    tif) save="$outputs/vips.tif[compression=ccittfax4,bitdepth=1]" ;;
  esac
  timed "$1.1" vips crop "$source" "$vips_files/crop.v" "$crop_left" "$crop_top" "$crop_width" "$crop_height" &&
    timed "$1.2" vips relational_const "$vips_files/crop.v" "$vips_files/ink.v" less 128 &&
    timed "$1.3" vips reduce "$vips_files/ink.v" "$vips_files/reduced.v" "$horizontal_factor" \
      "$vertical_factor" --kernel linear &&
    timed "$1.4" vips relational_const "$vips_files/reduced.v" "$save" equal 0
}

# GraphicsMagick as ImageMagick above, after a threshold at half the range; written bilevel, TIFF
# in Group 4.
run_format_gm() {
  local compress=()
  [ "$format_ext" = tif ] && compress=(-compress Group4)
  timed "$1.1" gm convert "$source" -threshold 50% -trim +repage -negate -filter box \
    -resize "${target_width}x${target_height}!" -threshold 0 -negate -type bilevel "${compress[@]}" \
    "$outputs/gm.$format_ext"
}

run_format_cat() {
  timed "$1.1" cat "$source" >/dev/null
}


# micro_bench's medians of its file rows on the sources in $1, in seconds, as lines "STEP/FORMAT
# SECONDS" (bm_png_rows/png-1bit 0.4), when the build has it.
micro_medians() {
  local micro="$build/bench/micro_bench"
  [ -x "$micro" ] || return 0
  QUARVEL_BENCH_SOURCES=$1 "$micro" --benchmark_filter=/file/ --benchmark_repetitions="$runs" \
    --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, statistics, sys
scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
times = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type") == "iteration":
        name = b["run_name"].split("/file")[0]
        times.setdefault(name, []).append(b["real_time"] * scale[b["time_unit"]])
for name, seconds in times.items():
    print(name, "%.6f" % statistics.median(seconds))
'
}

# Each source: its file in sources/ (micro_bench's names), the row's name, its extension, and
# micro_bench's word for it.
format_rows=("drawing-1bit.png:1-bit PNG:png:png-1bit" "drawing-grey.png:8-bit grey PNG:png:png-grey"
  "drawing.pbm:PBM (raw):pbm:pbm" "drawing-g4.tif:G4 TIFF:tif:tiff-g4")
vips_files=$scratch
if [ ${#format_list[@]} -gt 0 ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  vips_files=$(mktemp -d /dev/shm/quarvel-compare.XXXXXX)
  remove_at_exit+=("$vips_files")
fi
declare -A row_figures  # FORMAT,WHAT -> a figure of the summary (seconds, MiB, pixels)
runner=run_format_

# A figure of the summary, "-" when there is none; seconds as milliseconds, 3 digits.
figure() { echo "${row_figures[$1,$2]:--}"; }
in_ms() {
  if [ "$1" = - ]; then echo -; else awk -v s="$1" 'BEGIN { ms = 1000 * s; printf (ms >= 100 ? "%.0f" : "%.3g"), ms }'; fi
}

for size in "${format_list[@]}"; do
  width=${size%x*}
  height=${size#*x}
  base="$scratch/formats-$size"
  mkdir -p "$base/sources"
  "$build/make_drawing" "$base/drawing.pcx" "$width" "$height" >/dev/null
  pcxtoppm "$base/drawing.pcx" | ppmtopgm >"$base/drawing.pgm"
  pamthreshold -simple -threshold 0.5 "$base/drawing.pgm" | pamtopnm >"$base/sources/drawing.pbm"
  pnmtopng "$base/sources/drawing.pbm" >"$base/sources/drawing-1bit.png"
  pnmtopng -force "$base/drawing.pgm" >"$base/sources/drawing-grey.png"  # -force: not a palette
  pamtotiff -g4 "$base/sources/drawing.pbm" >"$base/sources/drawing-g4.tif"
  rm -f "$base/drawing.pgm"

  for row in "${format_rows[@]}"; do
    IFS=: read -r file_name row_name format_ext micro_word <<<"$row"
    source="$base/sources/$file_name"
    here="$base/$micro_word"
    outputs="$here/out"
    logs="$here/log"
    results="$here/results"
    mkdir -p "$outputs" "$logs" "$results"

    find_crop "$here/probe.$format_ext"

    measure quarvel warm-up
    [[ $(cat "$logs/quarvel.warm-up.out") =~ dimensions\ ([0-9]+)x([0-9]+) ]] ||
      { echo "compare.sh: no size line from quarvel for $file_name ($size)" >&2; exit 1; }
    target_height=${BASH_REMATCH[2]}
    horizontal_factor=$(awk -v c="$crop_width" -v t="$target_width" 'BEGIN { printf "%.17g", c / t }')
    vertical_factor=$(awk -v c="$crop_height" -v t="$target_height" 'BEGIN { printf "%.17g", c / t }')
    time_in_turns "$file_name ($size)" "${format_tools[@]:1}"
    rm -f "$vips_files"/*.v

    echo
    echo "$row_name, $width x $height drawing: $(stat -c %s "$source")-byte file, cropped to" \
      "$crop_width x $crop_height, reduced to $target_width x $target_height as $format_ext;" \
      "$runs timed runs of each, alternating"
    print_table "$format_ext" "$micro_word"
    echo "(vips's memory is the sum of its four processes' peaks, the .v files' pages they map" \
      "included; lost and extra as above)"
  done

  # The decoders alone and Quarvel's reduction in memory, on the same files, then the summary.
  while read -r name seconds; do
    row_figures[${name#*/},${name%%/*}]=$seconds
  done < <(micro_medians "$base/sources")

  echo
  echo "Formats at $width x $height: medians in milliseconds; decoder: the format's library alone on the" \
    "file in memory (libspng's rows, libtiff's strips, a copy of the PBM's rows), from micro_bench"
  printf '%-15s %8s %7s %8s %8s %8s %8s %9s %8s %9s %7s %s\n' source quarvel "Q MiB" pillow vips gm \
    decoder inflate "Q memory" bound "Q/bound" "Q ink, peers' extra"
  for row in "${format_rows[@]}"; do
    IFS=: read -r file_name row_name format_ext micro_word <<<"$row"
    decoder=-
    for step in bm_png_rows bm_tiff_strips bm_pbm_rows; do
      [ "$(figure "$micro_word" "$step")" = - ] || decoder=$(figure "$micro_word" "$step")
    done
    # The bound: a quarter of the fastest peer's median, or 1.2 times the decoder's, the larger.
    bound=$(for tool in pillow vips gm; do figure "$micro_word" "$tool"; done |
      awk -v d="$decoder" '$1 != "-" && (fastest == "" || $1 < fastest) { fastest = $1 }
        END { b = fastest / 4; if (d != "-" && 1.2 * d > b) b = 1.2 * d; printf "%.6f", b }')
    ratio=$(awk -v q="$(figure "$micro_word" quarvel)" -v b="$bound" 'BEGIN { printf "%.2f", q / b }')
    printf '%-15s %8s %7s %8s %8s %8s %8s %9s %8s %9s %7s %s\n' "$row_name" \
      "$(in_ms "$(figure "$micro_word" quarvel)")" "$(figure "$micro_word" mib)" \
      "$(in_ms "$(figure "$micro_word" pillow)")" "$(in_ms "$(figure "$micro_word" vips)")" \
      "$(in_ms "$(figure "$micro_word" gm)")" "$(in_ms "$decoder")" \
      "$(in_ms "$(figure "$micro_word" bm_png_inflate)")" \
      "$(in_ms "$(figure "$micro_word" bm_reduce_file)")" "$(in_ms "$bound")" "$ratio" \
      "$(figure "$micro_word" ink), $(figure "$micro_word" extra)"
  done
  echo "(bound: the larger of a quarter of the fastest peer's median and 1.2 times the decoder's;" \
    "Q/bound above 1 is over it. Q memory: Quarvel's reduction in memory, no process or file;" \
    "inflate: zlib alone on the IDAT stream. peers' extra: the most ink pixels a peer kept with" \
    "none of Quarvel's within one pixel)"
  [ -x "$build/bench/micro_bench" ] ||
    echo "(no decoder figures: $build/bench/micro_bench is not built; configure with -DQUARVEL_BENCH=ON)"
done

# ---------------------------------------------------------------------------------------------
# The dense section. Each row is a file of make_drawing, timed as the sizes above are, against
# those of Pillow and cat that read it ($peers); its figures go into row_figures under the row's
# key, SIZE/LAYOUT, for the summary.

dense_tools=()  # beside Quarvel, in each row
"$build/quarvel" --help 2>/dev/null | grep -q -- '--threads' && dense_tools+=(quarvel_t1)

run_quarvel_t1() {
  timed "$1.1" "$build/quarvel" "$source" "$outputs/quarvel_t1.pcx" --width "$target_width" --threads 1 "${verbose[@]}" >"$1.out"
}

# The batch: every copy in one process, into a directory of outputs that each run replaces.
run_batch() {
  timed "$1.1" "$build/quarvel" --width "$target_width" "${force[@]}" --out-dir "$outputs/batch" "${batch_files[@]}" >"$1.out"
}

# Each row: its layout word, its name, make_drawing's options and whether Pillow reads it. Pillow
# reads no 2-bit, 4-bit or 3-plane PCX, and takes a stored file's rows for run-length data. (It
# misreads planar files whose scan lines are padded, a width of an odd number of bytes: its ink
# shows it, never at the default sizes.)
layout_rows=("8:8-bit:--layout 8:pillow" "1:1-bit:--layout 1:pillow" "1x2:1-bit x 2 planes:--layout 1x2:pillow"
  "1x3:1-bit x 3 planes:--layout 1x3:" "1x4:1-bit x 4 planes:--layout 1x4:pillow" "2:2-bit:--layout 2:"
  "4:4-bit:--layout 4:" "8s:8-bit stored:--layout 8 --stored:")
dense_keys=()
dense=$scratch
if [ ${#dense_list[@]} -gt 0 ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  dense=$(mktemp -d /dev/shm/quarvel-compare-dense.XXXXXX)
  if $keep; then echo "Scratch directory of the dense section: $dense"; else remove_at_exit+=("$dense"); fi
fi
runner=run_

for entry in "${dense_list[@]}"; do
  what=${entry%%:*}
  size=${entry#*:}
  width=${size%x*}
  height=${size#*x}
  echo
  case $what in
    layouts)
      rows=("${layout_rows[@]}")
      echo "The dense drawing at $width x $height in every layout: make_drawing --density $density" ;;
    large)
      rows=("${layout_rows[0]}")
      echo "The dense drawing at $width x $height in 8 bits: make_drawing --density $density" ;;
    halftone)
      rows=("ht:1-bit halftone:--halftone:pillow")
      echo "The halftone at $width x $height: make_drawing --halftone, the plain drawing's strokes" ;;
  esac
  for row in "${rows[@]}"; do
    IFS=: read -r layout row_name generator peers <<<"$row"
    [ "$what" = halftone ] || generator="--density $density $generator"
    key=$size/$layout
    here="$dense/$size-$layout"
    source="$here/drawing.pcx"
    outputs="$here/out"
    logs="$here/log"
    results="$here/results"
    mkdir -p "$outputs" "$logs" "$results"
    # shellcheck disable=SC2086  # the options are words
    stats=$("$build/make_drawing" "$source" "$width" "$height" $generator --stats)
    [[ $stats =~ ([0-9]+)\ bytes,\ ink\ [0-9]+\ pixels\ \(([0-9.]+)\ %\) ]] ||
      { echo "compare.sh: no figures from make_drawing for $row_name ($size)" >&2; exit 1; }
    row_figures[$key,bytes]=${BASH_REMATCH[1]}
    row_figures[$key,ink_share]=${BASH_REMATCH[2]}
    row_figures[$key,name]="$row_name $size"
    dense_keys+=("$key")

    find_crop "$here/probe.pcx"
    measure quarvel warm-up
    [[ $(cat "$logs/quarvel.warm-up.out") =~ dimensions\ ([0-9]+)x([0-9]+) ]] ||
      { echo "compare.sh: no size line from quarvel for $row_name ($size)" >&2; exit 1; }
    target_height=${BASH_REMATCH[2]}
    row_tools=("${dense_tools[@]}")
    [ -z "$peers" ] || row_tools+=(pillow)
    time_in_turns "$row_name ($size)" "${row_tools[@]}" cat

    echo
    echo "$row_name, $width x $height dense drawing ($stats): cropped to $crop_width x $crop_height," \
      "reduced to $target_width x $target_height; $runs timed runs of each, alternating"
    print_table pcx "$key"
    [ -n "$peers" ] || echo "(Pillow does not read this layout)"

    if [ "$what" = large ] && [ "$batch" -gt 0 ]; then
      mkdir -p "$here/batch" "$outputs/batch"
      batch_files=()
      for ((copy = 1; copy <= batch; ++copy)); do
        batch_files+=("$here/batch/drawing-$copy.pcx")
        cp "$source" "${batch_files[-1]}"
      done
      measure batch warm-up || { echo "compare.sh: the batch failed" >&2; exit 1; }
      for ((run = 1; run <= runs; ++run)); do measure batch "$run"; done
      read -r seconds kib < <(summary "$results/batch")
      read -r single _ < <(summary "$results/quarvel")
      echo
      echo "Batch: $batch copies of that file in one quarvel --out-dir run, $(nproc) processors," \
        "$runs timed runs after one that is not"
      awk -v s="$seconds" -v k="$kib" -v n="$batch" -v one="$single" 'BEGIN {
        printf "median %.4f s, %.4f s a file, %.2f times one file'"'"'s median; peak %.1f MiB\n",
          s, s / n, s / one, k / 1024 }'
      rm -rf "$here/batch"
    fi
  done
done

# A row's figure over another, "-" when either is missing.
ratio_of() {
  if [ "$1" = - ] || [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

# A line of the summary: the source's name, then each figure right-aligned.
summary_line() {
  printf '%-28s' "$1"
  shift
  printf ' %8s' "$@"
  echo
}

if [ ${#dense_keys[@]} -gt 0 ]; then
  echo
  echo "Dense drawings: medians in milliseconds; / 8-bit: Quarvel's median over its own on the 8-bit" \
    "file of that size${dense_tools:+; Q 1 thr: Quarvel with --threads 1}"
  summary_line source "file MB" "ink %" quarvel "Q MiB" ${dense_tools:+"Q 1 thr"} pillow cat Q/pillow Q/cat \
    "/ 8-bit" "ns/byte"
  for key in "${dense_keys[@]}"; do
    quarvel=$(figure "$key" quarvel)
    single_thread=()
    [ ${#dense_tools[@]} -eq 0 ] || single_thread=("$(in_ms "$(figure "$key" quarvel_t1)")")
    summary_line "$(figure "$key" name)" "$(awk -v b="$(figure "$key" bytes)" 'BEGIN { printf "%.2f", b / 1e6 }')" \
      "$(figure "$key" ink_share)" "$(in_ms "$quarvel")" "$(figure "$key" mib)" "${single_thread[@]}" \
      "$(in_ms "$(figure "$key" pillow)")" "$(in_ms "$(figure "$key" cat)")" \
      "$(ratio_of "$quarvel" "$(figure "$key" pillow)")" "$(ratio_of "$quarvel" "$(figure "$key" cat)")" \
      "$(ratio_of "$quarvel" "$(figure "${key%/*}/8" quarvel)")" \
      "$(awk -v s="$quarvel" -v b="$(figure "$key" bytes)" 'BEGIN { printf "%.1f", 1e9 * s / b }')"
  done
fi
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
