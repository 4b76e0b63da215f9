# Sourced by the scripts that run Windows programs: a private, headless Wine prefix per run.
#   tavo_wine_start <prefix dir>   create the prefix and start its persistent wineserver
#   tavo_wine_link_fonts <file,face>  link the dialog fonts to a font for the glyphs they lack
#                                  (empty: no link)
#   tavo_wine_replace_dialog_font <face>  draw the dialog fonts with a whole other font
#                                  (empty: Wine's own again)
#   tavo_wine_stop                 stop the wineserver
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
# Wine's WinINet/WinHTTP would pick up the Unix proxy variables.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY all_proxy ALL_PROXY

tavo_wine_start() {
  export WINEPREFIX=$1
  mkdir -p "$WINEPREFIX"
  # Wine's services inherit our output pipes: start them detached so ctest never waits on them.
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i </dev/null >/dev/null 2>&1
  # Wine's own fonts (Tahoma, Marlett for the caption buttons, the MS Sans Serif stand-ins) come
  # with Debian's fonts-wine, in a folder this Wine does not read: the prefix's font folder is
  # read at every start.
  if [ -d /usr/share/wine/fonts ]; then
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  # The crash dialog would wait forever for a click under Xvfb.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    </dev/null >/dev/null 2>&1
}

# Windows finds the glyphs its dialog fonts lack (CJK, Thai) through font linking, character by
# character. Wine 8 draws a linked run with the first linked font alone, so a prefix links the
# one font its language needs: a Japanese Gothic face for Japanese, as a Japanese Windows shows.
tavo_wine_link_fonts() {
  local face
  for face in "Tahoma" "Tahoma Bold" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft Sans Serif"; do
    if [ -n "$1" ]; then
      wine reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" \
        /t REG_MULTI_SZ /d "$1" /f </dev/null >/dev/null 2>&1
    else
      wine reg delete "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink" /v "$face" /f \
        </dev/null >/dev/null 2>&1 || true
    fi
  done
}

# Wine 8 shapes Thai (like other scripts it reorders or joins) with the selected font alone, so a
# linked font never draws it: Thai shows as boxes while its width is measured with the linked
# font. A Thai Windows draws it with Tahoma's own Thai letters; Wine's Tahoma has none, so a Thai
# prefix draws the dialog and UI fonts with a whole Thai font instead. Wine honours a
# replacement only for a face it does not have, hence Wine's Tahoma leaves the prefix while it
# is replaced.
#   tavo_wine_replace_dialog_font <face>   (empty: Wine's Tahoma back)
tavo_wine_replace_dialog_font() {
  local key='HKCU\Software\Wine\Fonts\Replacements' face
  if [ -n "$1" ]; then
    rm -f "$WINEPREFIX"/drive_c/windows/Fonts/tahoma.ttf "$WINEPREFIX"/drive_c/windows/Fonts/tahomabd.ttf
    for face in "Tahoma" "Tahoma Bold" "Segoe UI" "Microsoft Sans Serif"; do
      wine reg add "$key" /v "$face" /t REG_SZ /d "$1" /f </dev/null >/dev/null 2>&1
    done
  else
    for face in "Tahoma" "Tahoma Bold" "Segoe UI" "Microsoft Sans Serif"; do
      wine reg delete "$key" /v "$face" /f </dev/null >/dev/null 2>&1 || true
    done
    [ -d /usr/share/wine/fonts ] && cp -n /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
}

tavo_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
}
