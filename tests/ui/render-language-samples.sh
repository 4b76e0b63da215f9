#!/usr/bin/env bash
# Shows a sample of every UI language's texts in a real window under a virtual display and
# saves one picture per language (PNG, or BMP without ImageMagick) plus clipped.txt, the list
# of button texts that do not fit their buttons.
#   TAVO_BUILD_DIR=<build dir> tests/ui/render-language-samples.sh [output folder]
# Default output folder: <build dir>/language-samples. Needs a configured build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
OUT=$(realpath -m "${1:-$BUILD/language-samples}")
mkdir -p "$OUT"
rm -f "$OUT"/*.bmp "$OUT"/*.png "$OUT"/clipped.txt

cmake --build "$BUILD" --target TavoInstaller ui_language_sampler >/dev/null

# CJK and Thai texts need fonts that Wine can link to its dialog fonts.
for script in zh ja ko th; do
  if [ -z "$(fc-list ":lang=$script" family 2>/dev/null | head -1)" ]; then
    echo "warning: no font for language '$script' installed; its texts will show as boxes" >&2
  fi
done

RUN=$(mktemp -d /tmp/tavo-samples.XXXXXX)
trap 'rm -rf "$RUN"' EXIT
# Windows finds the glyphs its dialog fonts lack (CJK, Thai) through font linking, character
# by character. Wine 8 draws a linked run with the first linked font alone, so each group of
# scripts gets its own pass with the one link it needs: none for Latin, Greek and Cyrillic
# (DejaVu Sans stands in for the dialog fonts), the CJK font for Chinese, Japanese and Korean,
# the Thai font for Thai.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  tavo_wine_start "$2/prefix"
  sampler="$3/tests/ui/ui_language_sampler.exe"
  exe="Z:${3//\//\\}\\TavoInstaller.exe"
  out="Z:${4//\//\\}"
  link() {
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft Sans Serif"; do
      if [ -n "$1" ]; then
        wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" \
          /t REG_MULTI_SZ /d "$1" /f </dev/null >/dev/null 2>&1
      else
        wine reg delete "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" /f \
          </dev/null >/dev/null 2>&1 || true
      fi
    done
  }
  set +e
  rc=0
  link ""
  wine "$sampler" "$exe" "$out" 0405 0406 0013 0409 040b 040c 0407 0408 040e 0410 0414 0415 0816 0416 0419 0c0a 041d 041f </dev/null || rc=1
  link "wqy-microhei.ttc,WenQuanYi Micro Hei"
  wine "$sampler" "$exe" "$out" 0404 0804 0411 0412 </dev/null || rc=1
  link "Loma.ttf,Loma"
  wine "$sampler" "$exe" "$out" 041e </dev/null || rc=1
  tavo_wine_stop
  exit $rc
' bash "$ROOT" "$RUN" "$BUILD" "$OUT"

if [ -x /usr/bin/convert ]; then
  for bmp in "$OUT"/*.bmp; do
    /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
fi
echo "samples in $OUT"
[ -s "$OUT/clipped.txt" ] && { echo "button texts that do not fit:"; cat "$OUT/clipped.txt"; } || true
