#!/usr/bin/env bash
# Builds, then runs the installer's main job under Wine in a fresh prefix against the loopback
# account server (tools/testserver): a silent installation run whose manifest comes from
# "/api/install/zbtq2". The demo manifest holds a VC runtime whose check passes (nothing to
# fetch), a setup item (a small stand-in setup program) and a zip item, with their real MD5s.
# Prints what the server was asked, what the installer did, its exit code and where its log is.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
OUT=${TAVO_DEMO_OUT:-/tmp/tavo-demo-last}
"$ROOT/scripts/configure-build.sh" >/dev/null

RUN_DIR=$(mktemp -d /tmp/tavo-demo.XXXXXX)
source "$ROOT/scripts/wine-env.sh"
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  tavo_wine_stop
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT

# The components the account server hands out.
mkdir -p "$RUN_DIR/files" "$RUN_DIR/manifests" "$RUN_DIR/player"
cp "$BUILD/tests/e2e/fake-setup.exe" "$RUN_DIR/files/TavoStudioSetup.exe"
printf 'Tavo Player demo\n' >"$RUN_DIR/player/readme.txt"
cp "$BUILD/tests/e2e/fake-setup.exe" "$RUN_DIR/player/TavoPlayer.exe"
(cd "$RUN_DIR/player" && zip -q -X "$RUN_DIR/files/TavoPlayer.zip" readme.txt TavoPlayer.exe)
md5() { md5sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
SETUP="$RUN_DIR/files/TavoStudioSetup.exe"
ZIP="$RUN_DIR/files/TavoPlayer.zip"
cat >"$RUN_DIR/manifests/zbtq2.ini" <<INI
[setup]
productionname=Tavo Studio
[vcredist_x86]
filename=vc_redist.x86.exe
url=http://127.0.0.1:{http_port}/files/vc_redist.x86.exe
parameter=/install /quiet /norestart
displayname=Microsoft Visual C++ Runtime
minversion=14.38.33135.0
checkreg=SOFTWARE\\TavoDemo\\VCRuntime
[action_studio]
filename=TavoStudioSetup.exe
url=http://127.0.0.1:{http_port}/files/TavoStudioSetup.exe
md5=$(md5 "$SETUP")
size=$(size "$SETUP")
uninstallid=Tavo Studio
displayname=Tavo Studio
mainfile=TavoStudio.exe
parameter=/q
[action_player]
filename=TavoPlayer.zip
url=http://127.0.0.1:{http_port}/files/TavoPlayer.zip
md5=$(md5 "$ZIP")
size=$(size "$ZIP")
uninstallid=Tavo Player
displayname=Tavo Player
mainfile=TavoPlayer.exe
INI

python3 "$ROOT/tools/testserver/testserver.py" --port 0 --port-file "$RUN_DIR/ports.json" \
  --root "$RUN_DIR/files" --manifests "$RUN_DIR/manifests" \
  --general-settings '{"download_retry_numbers":3,"download_retry_interval":5}' \
  --log "$RUN_DIR/server.log" --max-lifetime 600 >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$RUN_DIR/ports.json" ] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$RUN_DIR/ports.json")
ORIGIN="http://127.0.0.1:$PORT"
echo "== account server (test server) at $ORIGIN"
echo "   manifest:   $ORIGIN/api/install/zbtq2  (runtime check passes; setup item; zip item)"
echo "   components: TavoStudioSetup.exe md5 $(md5 "$SETUP"), TavoPlayer.zip md5 $(md5 "$ZIP")"

mkdir -p "$OUT"
rm -f "$OUT"/*.Log "$OUT/installer-log.txt"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  tavo_wine_start "$2/prefix"
  # The runtime the manifest asks for is already installed (both registry views).
  wine reg add "HKLM\\SOFTWARE\\TavoDemo\\VCRuntime" /v Version /d v14.40.33810.0 /f </dev/null >/dev/null 2>&1
  if [ -e "$WINEPREFIX/drive_c/windows/syswow64/reg.exe" ]; then
    wine "C:\\windows\\syswow64\\reg.exe" add "HKLM\\SOFTWARE\\TavoDemo\\VCRuntime" /v Version /d v14.40.33810.0 /f \
      </dev/null >/dev/null 2>&1
  fi
  echo "== TAVO_ACCOUNT_ORIGIN=$4 TavoInstaller.exe /silent   (Wine prefix $2/prefix)"
  TAVO_ACCOUNT_ORIGIN="$4" wine "$3/tools/launcher/run-and-report.exe" "$3/TavoInstaller.exe" /silent \
    </dev/null 2>/dev/null | tr -d "\r" | sed "s/^/   /"
  temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d "\r")
  folder=$(winepath -u "$temp\\TavoInstaller\\zbtq2" 2>/dev/null)
  for log in "$folder"/*.Log; do
    [ -e "$log" ] || continue
    cp "$log" "$5/"
    iconv -f UTF-16LE -t UTF-8 "$log" | tr -d "\r" >"$5/installer-log.txt"
  done
  echo "== working folder $folder:"
  ls -l "$folder" | tail -n +2 | sed "s/^/   /"
  tavo_wine_stop
' bash "$ROOT" "$RUN_DIR" "$BUILD" "$ORIGIN" "$OUT"

echo "== requests the account server received"
curl -s "$ORIGIN/_control/requests" | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    rng = r["headers"].get("Range", "")
    print("   %-4s %s%s%s" % (r["method"], r["path"], "?" + r["query"] if r["query"] else "", "  (" + rng + ")" if rng else ""))
'
LOG="$OUT/installer-log.txt"
echo "== what the installer did (from its log)"
if [ ! -s "$LOG" ]; then
  echo "   no log was written"
  exit 1
fi
grep -E "Retry settings|Request retry settings false|Download begin - ini|Download Succ - ini file\.|VC Redist Reg check|Download begin - File|Download Succ - (MD5 validated|MD5 validate failed|No MD5)|exists and MD5|Download Failed|Install begin|install .* (success|fail)|No worker for step|Handling (Install|Download)|All finished|Ini Error" \
  "$LOG" | sed -E "s/^Stub Installer \[[0-9]+\] \[[^]]*\] /   /"
echo "== summary"
fetched=$(grep -c "Download Succ - ini file\." "$LOG" || true)
validated=$(grep -c "Download Succ - MD5 validated" "$LOG" || true)
echo "   manifest fetched from the account server: $([ "$fetched" -ge 1 ] && echo yes || echo NO)"
echo "   runtime prerequisite: $(grep -q 'VC Redist Reg check.*ret: 1' "$LOG" && echo 'already current, nothing fetched' || echo 'NOT recognised as current')"
echo "   components downloaded and MD5-validated: $validated of 2"
echo "   setup item installed: $(grep -q 'install Tavo Studio success' "$LOG" && echo yes || echo NO)"
if grep -q "No worker for step Tavo Player" "$LOG"; then
  echo "   zip item: downloaded and validated, but NOT installed: this build has no archive installer yet,"
  echo "             so the silent run ends on the error page with exit code -1 (expected for now)"
fi
echo "   log: $LOG (UTF-8 copy; the original UTF-16 .Log file is beside it)"
[ "$fetched" -ge 1 ] && [ "$validated" -eq 2 ]
