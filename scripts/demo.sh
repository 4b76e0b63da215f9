#!/usr/bin/env bash
# Builds, then runs the installer's main job under Wine in a fresh prefix against a real web
# server: Debian's nginx, started here on a loopback port with the account-server
# configuration kept in scripts/nginx/account-server.conf, serves the manifest, the general
# settings and the components. A silent installation run fetches its manifest from
# "/api/install/zbtq2"; the demo manifest holds a VC runtime whose check passes (nothing to
# fetch), a setup item (a small stand-in setup program) and a zip item, with their real MD5s.
# The manifest and the update-check answer are signed with the demo's own key, nginx sends each
# signature in the X-Tavo-Signature header, and the installer that runs is built to trust that
# key only (an interactive start after the silent run shows its update check). Prints what the server was asked, what the installer did, its exit code and where
# its log is.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
OUT=${TAVO_DEMO_OUT:-/tmp/tavo-demo-last}
"$ROOT/scripts/configure-build.sh" >/dev/null

# --interactive: the wizard walked like a user would, in English, German and Japanese, against
# the loopback test server and helpdesk, with a picture of every screen. TAVO_DEMO_SCALES
# ("100 150 200") walks it again at each display scale (Wine's "LogPixels" set in the prefix
# before the installer starts), TAVO_DEMO_SCREEN (WIDTHxHEIGHT) sets the virtual screen's size.
if [ "${1:-}" = "--interactive" ]; then
  SHOTS=$(realpath -m "${TAVO_DEMO_SHOTS:-$OUT/screens}")
  mkdir -p "$SHOTS"
  # An earlier run's pictures are kept: moved into a folder named after the time they were made.
  earlier=()
  for entry in "$SHOTS"/*; do
    [ -e "$entry" ] || continue
    case $(basename "$entry") in earlier-*) ;; *) earlier+=("$entry");; esac
  done
  if [ ${#earlier[@]} -gt 0 ]; then
    kept="$SHOTS/earlier-$(date -r "${earlier[0]}" +%Y%m%d-%H%M%S)"
    while [ -e "$kept" ]; do kept="$kept-1"; done
    mkdir -p "$kept"
    mv "${earlier[@]}" "$kept/"
    echo "== the earlier run's pictures are kept in $kept"
  fi
  RUN_DIR=$(mktemp -d /tmp/tavo-demo.XXXXXX)
  trap 'rm -rf "$RUN_DIR"' EXIT
  SCALES=${TAVO_DEMO_SCALES:-100}
  SCREEN=${TAVO_DEMO_SCREEN:-}
  if [ -z "$SCREEN" ]; then
    # 200 % needs room for a window twice as large.
    SCREEN=1280x1024
    for scale in $SCALES; do [ "$scale" -gt 100 ] && SCREEN=2560x1600; done
  fi
  status=0
  xvfb-run -a -s "-screen 0 ${SCREEN}x24" bash -c '
    source "$1/scripts/wine-env.sh"
    rc=0
    for scale in $5; do
    for language in ${TAVO_DEMO_LANGUAGES:-0409 0407 0411}; do
      folder=$language
      [ "$scale" = 100 ] || folder=$language-$scale
      tavo_wine_start "$2/prefix-$folder"
      wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d $((scale * 96 / 100)) /f \
        </dev/null >/dev/null 2>&1
      # The dialog fonts find their Japanese glyphs through font linking, in a Japanese Gothic
      # face as a Japanese Windows draws them.
      [ "$language" = 0411 ] && tavo_wine_link_fonts "ipag.ttf,IPAGothic"
      mkdir -p "$4/$folder"
      echo "== wizard walk, language $language, scale $scale %"
      # The locale gives the run its language from the start (popups and uninstall screens
      # too); the walks also pick it from the language list.
      case $language in 0407) locale=de_DE.UTF-8;; 0411) locale=ja_JP.UTF-8;; *) locale=en_US.UTF-8;; esac
      LANG=$locale LC_ALL=$locale TAVO_WIZARD_SHOTS="Z:${4//\//\\}\\$folder" TAVO_WIZARD_LANGUAGE=$language \
        wine "$3/tests/e2e/e2e_wizard_tests.exe" --gtest_filter="WizardTest.*" </dev/null 2>&1 | tr -d "\r" \
        | grep -E "^\[ +(RUN|OK|FAILED|PASSED) +\]|Failure|error" | sed "s/^/   /"
      [ "${PIPESTATUS[0]}" = 0 ] || rc=1
      tavo_wine_stop
    done
    done
    exit $rc
  ' bash "$ROOT" "$RUN_DIR" "$BUILD" "$SHOTS" "$SCALES" || status=$?
  for bmp in "$SHOTS"/*/*.bmp; do
    [ -e "$bmp" ] || continue
    if [ -x /usr/bin/convert ]; then /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
    else python3 "$ROOT/tests/ui/bmp-to-png.py" "$bmp"; fi
  done
  echo "== screens ($SHOTS)"
  (cd "$SHOTS" && find . -name "*.png" | sort | sed "s|^\./|   |")
  exit $status
fi

# The signing key is made once and kept (TAVO_DEMO_KEYS, default ~/.cache/tavo-demo); the
# installer that trusts it is built into its own folder (TAVO_DEMO_SIGNED_BUILD, default
# <build folder>-signed) from the same sources and compiler cache.
KEYS=${TAVO_DEMO_KEYS:-${XDG_CACHE_HOME:-$HOME/.cache}/tavo-demo}
SIGNING_KEY=$KEYS/demo-signing.pem
SIGNED_BUILD=${TAVO_DEMO_SIGNED_BUILD:-$BUILD-signed}
TAVOSIGN=$ROOT/tools/signing/tavosign.py
mkdir -p "$KEYS"
if [ -e "$SIGNING_KEY" ]; then PUBLIC_KEY=$("$TAVOSIGN" pubkey "$SIGNING_KEY")
else PUBLIC_KEY=$("$TAVOSIGN" keygen "$SIGNING_KEY"); fi
TAVO_BUILD_DIR="$SIGNED_BUILD" TAVO_BUILD_TARGETS=TavoInstaller \
  "$ROOT/scripts/configure-build.sh" -DTAVO_SIGNING_KEYS="$PUBLIC_KEY" >/dev/null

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
mkdir -p "$SITE/files" "$SITE/manifests" "$SITE/settings" "$SITE/update" "$RUN_DIR/nginx"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)

# The components the account server hands out.
mkdir -p "$RUN_DIR/player/TavoPlayer"
cp "$BUILD/tests/e2e/fake-setup.exe" "$SITE/files/TavoStudioSetup.exe"
printf 'Tavo Player demo\n' >"$RUN_DIR/player/TavoPlayer/readme.txt"
cp "$BUILD/tests/e2e/fake-setup.exe" "$RUN_DIR/player/TavoPlayer/TavoPlayer.exe"
# --- zip product: configuration package and shortcuts (begin) ---
# The zip product carries its configuration package: it records where the product was
# installed in the registry. Its one top-level folder becomes "Tavo Player" when installed.
cat >"$RUN_DIR/player-config.json" <<'JSON'
{
  "registry": [
    {"path": "HKEY_LOCAL_MACHINE\\SOFTWARE\\TavoDemo\\Player", "name": "InstallDir", "type": "REG_SZ", "data": "%~dp0"},
    {"path": "HKEY_LOCAL_MACHINE\\SOFTWARE\\TavoDemo\\Player", "name": "Configured", "type": "REG_DWORD", "data": 1}
  ]
}
JSON
"$ROOT/tools/configpack/tavopack.py" validate "$RUN_DIR/player-config.json"
"$ROOT/tools/configpack/tavopack.py" encrypt "$RUN_DIR/player-config.json" "$RUN_DIR/player/TavoPlayer/tavopack.bin"
# --- zip product: configuration package and shortcuts (end) ---
(cd "$RUN_DIR/player" && zip -q -X -r "$SITE/files/TavoPlayer.zip" TavoPlayer)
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
shortcut=yes
startmenu=yes
startmenufolder=Tavo
INI

# --- demo block: a runtime prerequisite to install and a real MSI package -------------------
# A second VC runtime whose registry check fails (its key is missing), so its setup (the
# stand-in) is downloaded and run; and an MSI product made with wixl, run through msiexec.
cp "$BUILD/tests/e2e/fake-setup.exe" "$SITE/files/vc_redist.x86.demo.exe"
RUNTIME="$SITE/files/vc_redist.x86.demo.exe"
mkdir -p "$RUN_DIR/msi"
printf 'Tavo Demo Codecs\n' >"$RUN_DIR/msi/codecs.txt"
cat >"$RUN_DIR/msi/codecs.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{5E0B1A29-3C4D-4E5F-8061-728394A5B6C7}" Name="Tavo Demo Codecs" Language="1033" Version="1.0.0"
           Manufacturer="Tavo AG" UpgradeCode="{7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="codecs.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Tavo Demo Codecs">
          <Component Id="Codecs" Guid="{8B9C0D1E-2F3A-4B4C-9D5E-6F7A8B9C0D1E}">
            <File Id="CodecsFile" Name="codecs.txt" Source="codecs.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Codecs"/></Feature>
  </Product>
</Wix>
WXS
(cd "$RUN_DIR/msi" && wixl -o "$SITE/files/TavoDemoCodecs.msi" codecs.wxs)
MSI="$SITE/files/TavoDemoCodecs.msi"
cat >>"$SITE/manifests/zbtq2.ini" <<INI
[vcredist_x86_demo]
filename=vc_redist.x86.demo.exe
url=http://127.0.0.1:$PORT/files/vc_redist.x86.demo.exe
md5=$(md5 "$RUNTIME")
size=$(size "$RUNTIME")
parameter=/install /quiet /norestart
displayname=Microsoft Visual C++ Runtime (demo)
minversion=14.38.33135.0
checkreg=SOFTWARE\\TavoDemo\\VCRuntimeMissing
[action_codecs]
filename=TavoDemoCodecs.msi
url=http://127.0.0.1:$PORT/files/TavoDemoCodecs.msi
md5=$(md5 "$MSI")
size=$(size "$MSI")
uninstallid=Tavo Demo Codecs
displayname=Tavo Demo Codecs
mainfile=codecs.txt
parameter=/qn
INI
# --- end of the prerequisite and MSI block ----------------------------------------------------

printf '{"download_retry_numbers":3,"download_retry_interval":5}' >"$SITE/settings/general.json"
# What the update check of an interactive run is answered: no newer installer is required.
printf '{"code":0,"result":[{"appid":"0","isForce":false,"minversion":"1.0.0.0"}]}' >"$SITE/update/check.json"
# Each answer is signed as served, byte for byte; nginx reads the signatures from their map.
for answer in "$SITE"/manifests/*.ini "$SITE/update/check.json"; do
  "$TAVOSIGN" sign "$SIGNING_KEY" "$answer"
done
"$TAVOSIGN" nginx-map "$SITE" "$RUN_DIR/nginx/tavo-signatures.map"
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
    include $ROOT/scripts/nginx/account-server-signatures.conf;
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
echo "   manifest:   $ORIGIN/api/install/zbtq2  (runtime check passes; a second runtime to install; setup item; zip item; MSI item)"
echo "   components: TavoStudioSetup.exe md5 $(md5 "$SETUP"), TavoPlayer.zip md5 $(md5 "$ZIP")"
echo "   signing key: $SIGNING_KEY (public $PUBLIC_KEY); signatures in X-Tavo-Signature (scripts/nginx/account-server-signatures.conf)"
echo "   installer:   $SIGNED_BUILD/TavoInstaller.exe, built with -DTAVO_SIGNING_KEYS=$PUBLIC_KEY"

mkdir -p "$OUT"
rm -f "$OUT"/*.Log "$OUT/installer-log.txt" "$OUT/uninstall-log.txt" "$OUT/update-check-log.txt"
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
  echo "== TAVO_ACCOUNT_ORIGIN=$4 TavoInstaller.exe /silent   (the keyed build; Wine prefix $2/prefix)"
  TAVO_ACCOUNT_ORIGIN="$4" wine "$3/tools/launcher/run-and-report.exe" "$6/TavoInstaller.exe" /silent \
    </dev/null 2>/dev/null | tr -d "\r" | sed "s/^/   /"
  temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d "\r")
  folder=$(winepath -u "$temp\\TavoInstaller\\zbtq2" 2>/dev/null)
  for log in "$folder"/*.Log; do
    [ -e "$log" ] || continue
    # (msiexec writes its own setup log, "<run>_ISM.Log", beside the installer log.)
    case "$log" in *_ISM.Log) continue;; esac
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
  # --- zip product: configuration package and shortcuts (begin) ---
  echo "== configuration package of Tavo Player (HKLM\\SOFTWARE\\TavoDemo\\Player):"
  wine "$reg" query "HKLM\\SOFTWARE\\TavoDemo\\Player" </dev/null 2>/dev/null | tr -d "\r" | grep -E "REG_" \
    | sed "s/^ */   /" | tee "$5/player-config.txt" || echo "   (none)"
  public=$(wine cmd /c echo %PUBLIC% </dev/null 2>/dev/null | tr -d "\r")
  programdata=$(wine cmd /c echo %ProgramData% </dev/null 2>/dev/null | tr -d "\r")
  desktop=$(winepath -u "$public\\Desktop" 2>/dev/null)
  programs=$(winepath -u "$programdata\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
  echo "== links of Tavo Player (all-users desktop, Start menu):"
  : >"$5/player-links.txt"
  for link in "$desktop"/*.lnk "$programs"/Tavo/*.lnk; do
    [ -e "$link" ] || continue
    # A shell link keeps its target as text too (ANSI or UTF-16): the first absolute Windows path in it.
    target=$({ strings -a "$link"; strings -a -e l "$link"; } | grep -E "^[A-Za-z]:\\\\" | head -1)
    echo "   $(winepath -w "$link" 2>/dev/null) -> $target" | tee -a "$5/player-links.txt"
  done
  [ -s "$5/player-links.txt" ] || echo "   (no links)"
  # --- zip product: configuration package and shortcuts (end) ---
  # --- demo block: the uninstall of the zip product with its registered command ---------------
  # What a deployment script does: run the QuietUninstallString and read the exit code
  # (the registered uninstaller waits for its temporary copy and passes its code on).
  quiet=$(wine "$reg" query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo Player" \
    /v QuietUninstallString </dev/null 2>/dev/null | tr -d "\r" | sed -n "s/.*REG_SZ *//p")
  echo "== uninstall of Tavo Player with its QuietUninstallString: $quiet"
  if [ -n "$quiet" ]; then
    mapfile -t words < <(python3 -c "import shlex,sys; [print(w.strip(chr(34))) for w in shlex.split(sys.argv[1], posix=False)]" "$quiet")
    wine "$3/tools/launcher/run-and-report.exe" "${words[@]}" </dev/null 2>/dev/null | tr -d "\r" | sed "s/^/   /"
    for log in "$folder"/*.Log; do
      case "$log" in *_ISM.Log) continue;; esac
      iconv -f UTF-16LE -t UTF-8 "$log" | tr -d "\r" | grep -q "Debug UninstallThreadProc Enter" || continue
      iconv -f UTF-16LE -t UTF-8 "$log" | tr -d "\r" >"$5/uninstall-log.txt"
    done
    grep -E "Uninstall .*install location|is not deleted|Removed the (shortcut|empty folder)|No product is registered|Scheduled for deletion|still in use|install Tavo Player (success|fail)" \
      "$5/uninstall-log.txt" 2>/dev/null | sed -E "s/^Stub Installer \[[0-9]+\] \[[^]]*\] /   /"
  else
    echo "   (no QuietUninstallString registered)"
  fi
  echo "== left after the uninstall:"
  echo "   product folder $pf\\Tavo\\Tavo Player: $([ -d "$product" ] && echo "STILL THERE" || echo "removed")"
  if wine "$reg" query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo Player" </dev/null >/dev/null 2>&1; then
    echo "   uninstall entry of Tavo Player: STILL THERE"
  else
    echo "   uninstall entry of Tavo Player: removed"
  fi
  tavo_dir=$(winepath -u "$pf\\Tavo" 2>/dev/null)
  echo "   $pf\\Tavo now holds:"
  if [ -d "$tavo_dir" ]; then (cd "$tavo_dir" && find . -mindepth 1 | sed "s|^\./|     |"); else echo "     (the folder is gone)"; fi
  codecs=$(winepath -u "$pf\\Tavo Demo Codecs" 2>/dev/null)
  echo "   the MSI product (not a zip product, stays installed): $([ -f "$codecs/codecs.txt" ] && echo "$pf\\Tavo Demo Codecs\\codecs.txt" || echo "NOT installed")"
  # --- end of the uninstall block ---------------------------------------------------------------
  # A silent run never asks for an update: an interactive start does, first thing. Its log shows
  # the signed answer checked; the wizard it then opens is closed by force.
  echo "== TAVO_ACCOUNT_ORIGIN=$4 TavoInstaller.exe   (interactive start for its update check, then closed)"
  ls "$folder"/*.Log 2>/dev/null | sort >"$2/logs-before"
  TAVO_ACCOUNT_ORIGIN="$4" wine "$6/TavoInstaller.exe" </dev/null >/dev/null 2>&1 &
  interactive=$!
  : >"$5/update-check-log.txt"
  for _ in $(seq 60); do
    sleep 1
    for log in $(ls "$folder"/*.Log 2>/dev/null | sort | comm -13 "$2/logs-before" -); do
      iconv -f UTF-16LE -t UTF-8 "$log" | tr -d "\r" >"$5/update-check-log.txt"
    done
    grep -qE "Update Check Done|Request update check|answer is refused" "$5/update-check-log.txt" && break
  done
  wine taskkill /f /im TavoInstaller.exe </dev/null >/dev/null 2>&1 || true
  wait "$interactive" 2>/dev/null || true
  grep -E "must carry a signature|Start Update Check|update check answer|Update Check Done|Request update check" \
    "$5/update-check-log.txt" | sed -E "s/^Stub Installer \[[0-9]+\] \[[^]]*\] /   /"
  tavo_wine_stop
' bash "$ROOT" "$RUN_DIR" "$BUILD" "$ORIGIN" "$OUT" "$SIGNED_BUILD"

echo "== requests the account server received (nginx access log)"
sed -E 's/ "-"$//; s/ "(bytes=[^"]*)"$/  (\1)/; s/^/   /' "$RUN_DIR/nginx/access.log"
# What nginx sends with each signed answer, checked against the demo's public key as the
# installer would (a silent run asks for the manifest only; the update check is an interactive
# run's).
echo "== signatures nginx sends (X-Tavo-Signature, checked with tavosign.py verify)"
signed_answers=0
for path in /api/install/zbtq2 /api/update/check; do
  rm -f "$RUN_DIR/answer" "$RUN_DIR/answer.sig"; : >"$RUN_DIR/answer.headers"
  curl -s --max-time 10 -D "$RUN_DIR/answer.headers" -o "$RUN_DIR/answer" "$ORIGIN$path" || true
  tr -d '\r' <"$RUN_DIR/answer.headers" | sed -n 's/^[Xx]-[Tt]avo-[Ss]ignature: *//p' >"$RUN_DIR/answer.sig"
  verdict=$("$TAVOSIGN" verify "$PUBLIC_KEY" "$RUN_DIR/answer" "$RUN_DIR/answer.sig" || true)
  [ "$verdict" = valid ] && signed_answers=$((signed_answers + 1))
  echo "   $path: $verdict"
done
LOG="$OUT/installer-log.txt"
echo "== what the installer did (from its log)"
if [ ! -s "$LOG" ]; then
  echo "   no log was written"
  exit 1
fi
grep -E "must carry a signature|are not checked|carries a valid signature|is refused|Retry settings|Request retry settings false|Download begin - ini|Download Succ - ini file\.|VC Redist Reg check|Download begin - File|Download Succ - (MD5 validated|MD5 validate failed|No MD5)|exists and MD5|Download Failed|Install begin|install .* (success|fail)|No worker for step|unzip to install folder|UnzipThreadProc Leave|Handling (Install|Download)|All finished|Ini Error" \
  "$LOG" | sed -E "s/^Stub Installer \[[0-9]+\] \[[^]]*\] /   /"
echo "== summary"
fetched=$(grep -c "Download Succ - ini file\." "$LOG" || true)
validated=$(grep -c "Download Succ - MD5 validated" "$LOG" || true)
echo "   manifest fetched from the account server: $([ "$fetched" -ge 1 ] && echo yes || echo NO)"
checked=$(grep -m1 -o "The manifest .* carries a valid signature\." "$LOG" || true)
echo "   manifest's signature checked by the installer: $([ -n "$checked" ] && echo "yes (\"$checked\")" || echo NO)"
echo "   signed answers nginx sends with a valid X-Tavo-Signature: $signed_answers of 2 (manifest, update answer)"
update_checked=$(grep -m1 -o "The update check answer carries a valid signature\." "$OUT/update-check-log.txt" || true)
echo "   update answer's signature checked by the installer (interactive start): $([ -n "$update_checked" ] && echo "yes (\"$update_checked\")" || echo NO)"
echo "   runtime prerequisite: $(grep -q 'VC Redist Reg check.*ret: 1' "$LOG" && echo 'already current, nothing fetched' || echo 'NOT recognised as current')"
echo "   components downloaded and MD5-validated: $validated of 4"
echo "   setup item installed: $(grep -q 'install Tavo Studio success' "$LOG" && echo yes || echo NO)"
echo "   zip item installed: $(grep -q 'unzip to install folder' "$LOG" && echo yes || echo NO)"
# --- demo block: the prerequisite, the MSI and the uninstall in the summary ------------------
echo "   runtime prerequisite installed: $(grep -q 'install Microsoft Visual C++ Runtime (demo) success' "$LOG" && echo yes || echo NO)"
echo "   MSI item installed through msiexec: $(grep -q 'install Tavo Demo Codecs success' "$LOG" && echo yes || echo NO)"
ULOG="$OUT/uninstall-log.txt"
if [ -s "$ULOG" ]; then
  echo "   zip product uninstalled: $(grep -q 'install Tavo Player success' "$ULOG" && echo yes || echo NO) (log: $ULOG)"
else
  echo "   zip product uninstalled: NO (no uninstall log)"
fi
# --- end of the summary block -----------------------------------------------------------------
echo "   log: $LOG (UTF-8 copy; the original UTF-16 .Log file is beside it)"
# --- zip product: configuration package and shortcuts (begin) ---
config_applied=no; grep -q "InstallDir" "$OUT/player-config.txt" 2>/dev/null && config_applied=yes
desktop_link=no; grep -q "Desktop.Tavo Player.lnk" "$OUT/player-links.txt" 2>/dev/null && desktop_link=yes
menu_link=no; grep -q "Programs.Tavo.Tavo Player.lnk" "$OUT/player-links.txt" 2>/dev/null && menu_link=yes
echo "   zip item's configuration package applied: $config_applied"
echo "   zip item's links: all-users desktop $desktop_link, Start menu $menu_link"
[ "$config_applied" = yes ] && [ "$desktop_link" = yes ] && [ "$menu_link" = yes ]
# --- zip product: configuration package and shortcuts (end) ---
[ -n "$checked" ] && [ -n "$update_checked" ] && [ "$signed_answers" -eq 2 ] &&
  [ "$fetched" -ge 1 ] && [ "$validated" -eq 4 ] && grep -q 'unzip to install folder' "$LOG" &&
  grep -q 'install Tavo Player success' "$ULOG"
