#!/usr/bin/env bash
# Builds, then runs the installer's main job under Wine in a fresh prefix against a real web
# server: Debian's nginx, started here on a loopback port with the account-server
# configuration kept in scripts/nginx/account-server.conf, serves the manifest, the general
# settings and the components. A silent installation run fetches its manifest from
# "/api/install/zbtq2"; the demo manifest holds a VC runtime whose check passes (nothing to
# fetch), a setup item (a small stand-in setup program) and a zip item, with their real MD5s.
# Prints what the server was asked, what the installer did, its exit code and where its log is.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
OUT=${TAVO_DEMO_OUT:-/tmp/tavo-demo-last}
"$ROOT/scripts/configure-build.sh" >/dev/null

# --interactive: the wizard walked like a user would, in English, German and Japanese, against
# the loopback test server and helpdesk, with a picture of every screen.
if [ "${1:-}" = "--interactive" ]; then
  SHOTS=$(realpath -m "${TAVO_DEMO_SHOTS:-$OUT/screens}")
  rm -rf "$SHOTS"
  mkdir -p "$SHOTS"
  RUN_DIR=$(mktemp -d /tmp/tavo-demo.XXXXXX)
  trap 'rm -rf "$RUN_DIR"' EXIT
  status=0
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source "$1/scripts/wine-env.sh"
    rc=0
    for language in ${TAVO_DEMO_LANGUAGES:-0409 0407 0411}; do
      tavo_wine_start "$2/prefix-$language"
      if [ "$language" = 0411 ]; then
        # The dialog fonts find their Japanese glyphs through font linking.
        for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft Sans Serif"; do
          wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" \
            /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
        done
      fi
      mkdir -p "$4/$language"
      echo "== wizard walk, language $language"
      # The locale gives the run its language from the start (popups and uninstall screens
      # too); the walks also pick it from the language list.
      case $language in 0407) locale=de_DE.UTF-8;; 0411) locale=ja_JP.UTF-8;; *) locale=en_US.UTF-8;; esac
      LANG=$locale LC_ALL=$locale TAVO_WIZARD_SHOTS="Z:${4//\//\\}\\$language" TAVO_WIZARD_LANGUAGE=$language \
        wine "$3/tests/e2e/e2e_wizard_tests.exe" --gtest_filter="WizardTest.*" </dev/null 2>&1 | tr -d "\r" \
        | grep -E "^\[ +(RUN|OK|FAILED|PASSED) +\]|Failure|error" | sed "s/^/   /"
      [ "${PIPESTATUS[0]}" = 0 ] || rc=1
      tavo_wine_stop
    done
    exit $rc
  ' bash "$ROOT" "$RUN_DIR" "$BUILD" "$SHOTS" || status=$?
  for bmp in "$SHOTS"/*/*.bmp; do
    [ -e "$bmp" ] || continue
    if [ -x /usr/bin/convert ]; then /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
    else python3 "$ROOT/tests/ui/bmp-to-png.py" "$bmp"; fi
  done
  echo "== screens ($SHOTS)"
  (cd "$SHOTS" && find . -name "*.png" | sort | sed "s|^\./|   |")
  exit $status
fi

RUN_DIR=$(mktemp -d /tmp/tavo-demo.XXXXXX)
source "$ROOT/scripts/wine-env.sh"
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  tavo_wine_stop
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
# nginx's workers run as an unprivileged user: they must be able to read the site.
chmod 755 "$RUN_DIR"
SITE="$RUN_DIR/site"
mkdir -p "$SITE/files" "$SITE/manifests" "$SITE/settings" "$RUN_DIR/nginx"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)

# The components the account server hands out.
mkdir -p "$RUN_DIR/player"
cp "$BUILD/tests/e2e/fake-setup.exe" "$SITE/files/TavoStudioSetup.exe"
printf 'Tavo Player demo\n' >"$RUN_DIR/player/readme.txt"
cp "$BUILD/tests/e2e/fake-setup.exe" "$RUN_DIR/player/TavoPlayer.exe"
(cd "$RUN_DIR/player" && zip -q -X "$SITE/files/TavoPlayer.zip" readme.txt TavoPlayer.exe)
md5() { md5sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }
SETUP="$SITE/files/TavoStudioSetup.exe"
ZIP="$SITE/files/TavoPlayer.zip"
cat >"$SITE/manifests/zbtq2.ini" <<INI
[setup]
productionname=Tavo Studio
[vcredist_x86]
filename=vc_redist.x86.exe
url=http://127.0.0.1:$PORT/files/vc_redist.x86.exe
parameter=/install /quiet /norestart
displayname=Microsoft Visual C++ Runtime
minversion=14.38.33135.0
checkreg=SOFTWARE\\TavoDemo\\VCRuntime
[action_studio]
filename=TavoStudioSetup.exe
url=http://127.0.0.1:$PORT/files/TavoStudioSetup.exe
md5=$(md5 "$SETUP")
size=$(size "$SETUP")
uninstallid=Tavo Studio
displayname=Tavo Studio
mainfile=TavoStudio.exe
parameter=/q
[action_player]
filename=TavoPlayer.zip
url=http://127.0.0.1:$PORT/files/TavoPlayer.zip
md5=$(md5 "$ZIP")
size=$(size "$ZIP")
uninstallid=Tavo Player
displayname=Tavo Player
mainfile=TavoPlayer.exe
INI

printf '{"download_retry_numbers":3,"download_retry_interval":5}' >"$SITE/settings/general.json"
chmod -R a+rX "$SITE"

# The server's own configuration around the kept account-server locations: loopback only,
# everything it writes inside the run folder, in the foreground so that the demo owns it.
cat >"$RUN_DIR/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $RUN_DIR/nginx/nginx.pid;
error_log $RUN_DIR/nginx/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    log_format tavo '\$request_method \$request_uri \$status "\$http_range"';
    access_log $RUN_DIR/nginx/access.log tavo;
    server {
        listen 127.0.0.1:$PORT;
        server_name localhost;
        root $SITE;
        include $ROOT/scripts/nginx/account-server.conf;
    }
}
CONF
nginx -t -q -e "$RUN_DIR/nginx/error.log" -c "$RUN_DIR/nginx/nginx.conf"
nginx -e "$RUN_DIR/nginx/error.log" -c "$RUN_DIR/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
NGINX_PID=$!
ORIGIN="http://127.0.0.1:$PORT"
# Ready once it accepts a connection (no request, so the access log shows only the installer's).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
for _ in $(seq 100); do listening && break; sleep 0.1; done
if ! listening; then
  echo "nginx did not start on $ORIGIN:"; cat "$RUN_DIR/nginx/error.log"; exit 1
fi
echo "== account server (nginx $(nginx -v 2>&1 | sed 's|.*/||'), scripts/nginx/account-server.conf) at $ORIGIN"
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
  # What the zip product left on the machine: its folder and its uninstall entry (the 32-bit
  # installer writes the 32-bit registry view).
  pf=$(wine cmd /c echo %ProgramFiles\(x86\)% </dev/null 2>/dev/null | tr -d "\r")
  case "$pf" in *%*) pf=$(wine cmd /c echo %ProgramFiles% </dev/null 2>/dev/null | tr -d "\r");; esac
  product=$(winepath -u "$pf\\Tavo\\Tavo Player" 2>/dev/null)
  echo "== installed product folder $pf\\Tavo\\Tavo Player:"
  if [ -d "$product" ]; then (cd "$product" && find . -type f | sed "s|^\./|   |"); else echo "   (none)"; fi
  reg=reg.exe
  [ -e "$WINEPREFIX/drive_c/windows/syswow64/reg.exe" ] && reg="C:\\windows\\syswow64\\reg.exe"
  echo "== uninstall entry of Tavo Player:"
  wine "$reg" query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo Player" </dev/null 2>/dev/null \
    | tr -d "\r" | grep -E "REG_" | sed "s/^ */   /" || echo "   (none)"
  tavo_wine_stop
' bash "$ROOT" "$RUN_DIR" "$BUILD" "$ORIGIN" "$OUT"

echo "== requests the account server received (nginx access log)"
sed -E 's/ "-"$//; s/ "(bytes=[^"]*)"$/  (\1)/; s/^/   /' "$RUN_DIR/nginx/access.log"
LOG="$OUT/installer-log.txt"
echo "== what the installer did (from its log)"
if [ ! -s "$LOG" ]; then
  echo "   no log was written"
  exit 1
fi
grep -E "Retry settings|Request retry settings false|Download begin - ini|Download Succ - ini file\.|VC Redist Reg check|Download begin - File|Download Succ - (MD5 validated|MD5 validate failed|No MD5)|exists and MD5|Download Failed|Install begin|install .* (success|fail)|No worker for step|unzip to install folder|UnzipThreadProc Leave|Handling (Install|Download)|All finished|Ini Error" \
  "$LOG" | sed -E "s/^Stub Installer \[[0-9]+\] \[[^]]*\] /   /"
echo "== summary"
fetched=$(grep -c "Download Succ - ini file\." "$LOG" || true)
validated=$(grep -c "Download Succ - MD5 validated" "$LOG" || true)
echo "   manifest fetched from the account server: $([ "$fetched" -ge 1 ] && echo yes || echo NO)"
echo "   runtime prerequisite: $(grep -q 'VC Redist Reg check.*ret: 1' "$LOG" && echo 'already current, nothing fetched' || echo 'NOT recognised as current')"
echo "   components downloaded and MD5-validated: $validated of 2"
echo "   setup item installed: $(grep -q 'install Tavo Studio success' "$LOG" && echo yes || echo NO)"
echo "   zip item installed: $(grep -q 'unzip to install folder' "$LOG" && echo yes || echo NO)"
echo "   log: $LOG (UTF-8 copy; the original UTF-16 .Log file is beside it)"
[ "$fetched" -ge 1 ] && [ "$validated" -eq 2 ] && grep -q 'unzip to install folder' "$LOG"
