#!/usr/bin/env bash
# Shows a sample of every UI language's texts in a real window under a virtual display and
# saves one picture per language (PNG) plus clipped.txt, the list
# of button texts that do not fit their buttons. Then shows every popup dialog in every
# control state, and the main window's main buttons with each of their texts, at 100 %, 150 %
# and 200 % scale (dialog-<name>-<state>-<language>-<dpi>.png) and lists the drawn buttons,
# radios and rows whose texts do not fit in dialogs-clipped.txt; it fails when any does not.
#   TAVO_SAMPLE_LANGUAGES="0409 0411" limits both to some languages (hexadecimal ids).
#   TAVO_BUILD_DIR=<build dir> tests/ui/render-language-samples.sh [output folder]
# Default output folder: <build dir>/language-samples. Needs a configured build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
OUT=$(realpath -m "${1:-$BUILD/language-samples}")
mkdir -p "$OUT"
rm -f "$OUT"/*.bmp "$OUT"/*.png "$OUT"/clipped.txt "$OUT"/dialogs-clipped.txt "$OUT"/main-buttons.txt

cmake --build "$BUILD" --target TavoInstaller ui_language_sampler ui_dialog_sampler >/dev/null

# CJK and Thai texts need fonts that Wine can link to its dialog fonts.
for script in el zh ja ko th; do
  if [ -z "$(fc-list ":lang=$script" family 2>/dev/null | head -1)" ]; then
    echo "warning: no font for language '$script' installed; its texts will show as boxes" >&2
  fi
done

RUN=$(mktemp -d /tmp/tavo-samples.XXXXXX)
trap 'rm -rf "$RUN"' EXIT
# Each group of scripts gets its own pass with the one font link it needs (see wine-env.sh):
# none for Latin and Cyrillic, DejaVu Sans for Greek (Wine's Tahoma has no Greek letters, so
# they would be measured as boxes), the Chinese font for Chinese and Korean, the Japanese
# Gothic font for Japanese. Thai is drawn with the Thai font in place of the dialog fonts, as
# Wine cannot draw Thai with a linked font (see wine-env.sh).
# A large screen: the dialogs at 200 % are bigger than 1024 x 768.
xvfb-run -a -s "-screen 0 2400x1800x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  tavo_wine_start "$2/prefix"
  sampler="$3/tests/ui/ui_language_sampler.exe"
  exe="Z:${3//\//\\}\\TavoInstaller.exe"
  out="Z:${4//\//\\}"
  set +e
  rc=0
  only="${TAVO_SAMPLE_LANGUAGES:-}"
  pick() { if [ -z "$only" ]; then echo "$@"; else for l in "$@"; do case " $only " in *" $l "*) echo "$l";; esac; done; fi; }
  latin=$(pick 0405 0406 0013 0409 040b 040c 0407 040e 0410 0414 0415 0816 0416 0419 0c0a 041d 041f)
  greek=$(pick 0408)
  chinese_korean=$(pick 0404 0804 0412)
  japanese=$(pick 0411)
  thai=$(pick 041e)
  dialogs="$3/tests/ui/ui_dialog_sampler.exe"
  scale() {
    for key in "HKCU\\Control Panel\\Desktop" "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"; do
      wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1
    done
  }
  pass() {
    [ -n "$2" ] || return 0
    tavo_wine_link_fonts "$1"
    [ -z "${3:-}" ] || tavo_wine_replace_dialog_font "$3"
    scale 96
    [ -n "$2" ] && { wine "$sampler" "$exe" "$out" $2 </dev/null || rc=1; }
    for dpi in 96 144 192; do
      scale $dpi
      wine "$dialogs" "$out" $2 </dev/null || rc=1
    done
    scale 96
    [ -z "${3:-}" ] || tavo_wine_replace_dialog_font ""
  }
  pass "" "$latin"
  pass "DejaVuSans.ttf,DejaVu Sans" "$greek"
  pass "wqy-microhei.ttc,WenQuanYi Micro Hei" "$chinese_korean"
  pass "ipag.ttf,IPAGothic" "$japanese"
  pass "" "$thai" "Loma"
  tavo_wine_stop
  exit $rc
' bash "$ROOT" "$RUN" "$BUILD" "$OUT"

if [ -x /usr/bin/convert ]; then
  for bmp in "$OUT"/*.bmp; do
    /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
else
  python3 "$ROOT/tests/ui/bmp-to-png.py" "$OUT"/*.bmp
fi
echo "samples in $OUT"
[ -s "$OUT/clipped.txt" ] && { echo "button texts that do not fit:"; cat "$OUT/clipped.txt"; } || true
[ -s "$OUT/dialogs-clipped.txt" ] && { echo "dialog texts that do not fit:"; cat "$OUT/dialogs-clipped.txt"; } || true
