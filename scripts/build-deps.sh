#!/usr/bin/env bash
# Cross-builds the third-party libraries for i686-w64-mingw32 from Debian's packages into a
# cache outside the repository. Each library is rebuilt only when its recipe (the shell
# function below that builds it, plus the recipes it depends on) changes.
#
#   scripts/build-deps.sh            build what is missing, print the prefix
#   TAVO_DEPS_CACHE=/path ...        use another cache folder
set -euo pipefail

HOST=i686-w64-mingw32
CACHE=${TAVO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavo-deps}
PREFIX=$CACHE/prefix
STAMPS=$CACHE/stamps
SRC=$CACHE/src
JOBS=${JOBS:-$(nproc)}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$PREFIX/lib" "$PREFIX/include" "$PREFIX/bin" "$STAMPS" "$SRC"

log() { printf 'deps: %s\n' "$*" >&2; }

# Every library is built for size, one section per function and object, so that the exe's
# link (--gc-sections) keeps only what the program reaches. The C libraries carry no unwind
# tables: no exception ever passes through them.
SIZE_CFLAGS="-Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"

# Several builds (worktrees, CI) may share one cache: one builder at a time.
exec 9>"$CACHE/.lock"
flock 9

fetch_source() { # fetch_source <dir-glob> <apt-get source args...>
  local glob=$1; shift
  ( cd "$SRC" && compgen -G "$glob" >/dev/null ) && return 0
  ( cd "$SRC" && apt-get source -qq "$@" ) >/dev/null 2>&1 || true
}

build_zlib() {
  # zlib itself is Debian's mingw binary package; minizip comes from zlib's source package.
  cp /usr/$HOST/lib/libz.a "$PREFIX/lib/libz.a"
  cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$PREFIX/include/"
  fetch_source 'zlib_1.2.13.dfsg.orig.tar*' --download-only zlib=1:1.2.13.dfsg-1
  fetch_source 'zlib_1.2.13.dfsg.orig.tar*' --download-only zlib
  local work; work=$(mktemp -d)
  tar -xf "$SRC"/zlib_1.2.13.dfsg.orig.tar.* -C "$work"
  local mz; mz=$(echo "$work"/zlib-*/contrib/minizip)
  # Backport of the upstream length checks in zipOpenNewFileInZip4_64 (CVE-2023-45853):
  # a name, extra field or comment longer than 0xffff must be refused, not overflow.
  python3 "$HERE/patch-minizip.py" "$mz/zip.c"
  mkdir -p "$PREFIX/include/minizip"
  local o=()
  for f in unzip ioapi iowin32 zip; do
    $HOST-gcc-posix $SIZE_CFLAGS -I"$PREFIX/include" -c "$mz/$f.c" -o "$work/$f.o"
    o+=("$work/$f.o")
  done
  rm -f "$PREFIX/lib/libminizip.a"
  $HOST-ar rcs "$PREFIX/lib/libminizip.a" "${o[@]}"
  cp "$mz"/{unzip.h,zip.h,ioapi.h,iowin32.h} "$PREFIX/include/minizip/"
  rm -rf "$work"
}

build_openssl() {
  fetch_source 'openssl_3.0.*.orig.tar.gz' --download-only openssl=3.0.22-1~deb12u2
  fetch_source 'openssl_3.0.*.orig.tar.gz' --download-only openssl=3.0.20-1~deb12u2
  fetch_source 'openssl_3.0.*.orig.tar.gz' --download-only openssl
  local tarball; tarball=$(ls "$SRC"/openssl_3.0.*.orig.tar.gz | sort -V | tail -1)
  local work; work=$(mktemp -d)
  tar -xf "$tarball" -C "$work"
  # The x86 assembly for P-256 carries a 160 KB precomputed table; the portable code does the
  # few P-256 operations of a TLS handshake in a blink.
  sed -i 's/^\( *\$ECASM_x86=\).*/\1/; s/^\( *\$ECDEF_x86=\).*/\1/' "$work"/openssl-3.0.*/crypto/ec/build.info
  # The default provider registers only what TLS and the program use (see the script).
  python3 "$HERE/patch-openssl-provider.py" "$work"/openssl-3.0.*/providers
  ( cd "$work"/openssl-3.0.* &&
    # What the program calls: AES-256-CBC through EVP, MD5 and SHA-256, and TLS 1.2/1.3 for
    # libcurl (RSA, ECDSA/ECDHE with X25519 and P-256, AES-GCM, ChaCha20-Poly1305 kept for
    # servers). Without finite-field DH: a server that offers only DHE key exchange, and no
    # ECDHE or RSA one, is no longer reached (72 KB for a case servers left behind).
    # Without error strings: nothing shows OpenSSL's texts, codes still name each failure.
    # Its one sscanf (IPv4 names in certificates) uses the C runtime's, as libcurl's does.
    ./Configure mingw --cross-compile-prefix=$HOST- CC=gcc-posix --prefix="$PREFIX" --libdir=lib \
      --openssldir=/unused no-shared no-tests no-module no-dso no-engine no-legacy \
      no-autoload-config no-deprecated no-async no-comp no-ssl3 no-dtls no-srp no-srtp no-ocsp \
      no-ct no-cms no-ts no-cmp no-rfc3779 no-nextprotoneg no-ui-console no-ssl-trace \
      no-filenames no-ec2m no-sm2 no-sm3 no-sm4 no-gost no-siv no-ocb no-aria no-camellia \
      no-bf no-cast no-des no-idea no-md4 no-mdc2 no-rc2 no-rc4 no-rmd160 no-seed no-whirlpool \
      no-blake2 no-scrypt no-siphash no-dsa no-tls1 no-tls1_1 no-psk no-cmac \
      no-multiblock no-ktls no-dgram no-uplink no-padlockeng no-capieng \
      no-weak-ssl-ciphers no-err no-secure-memory no-dh -D__USE_MINGW_ANSI_STDIO=0 $SIZE_CFLAGS >/dev/null &&
    make -s -j"$JOBS" build_libs >/dev/null 2>&1 && make -s install_dev >/dev/null )
  rm -rf "$work"
}

build_curl() {
  fetch_source 'curl-7.88.1' curl=7.88.1-10+deb12u15
  fetch_source 'curl-7.88.1' curl
  local work; work=$(mktemp -d)
  cp -r "$SRC/curl-7.88.1" "$work/src"
  # The receive loop reads until the socket would block instead of asking the socket after
  # every read whether more is waiting: under Wine each of those zero-timeout selects is a round
  # of wineserver calls, and while the program writes to disk the data waits, so every read paid
  # for one; on a loopback download of 1 GiB they were about a third of the time.
  # The sockets are non-blocking, so the read that finds nothing returns at once (WSAEWOULDBLOCK
  # ends the loop), and a TLS read that needs more from the network says so the same way.
  sed -i 's/^  } while(data_pending(data) \&\& maxloops--);$/  } while(maxloops--);/' \
    "$work/src/lib/transfer.c"
  grep -q '^  } while(maxloops--);$' "$work/src/lib/transfer.c" ||
    { log "curl: the receive loop to patch is not in lib/transfer.c"; exit 1; }
  # libcurl formats its own texts; the few sscanf calls it makes go to the C runtime's own
  # instead of pulling in mingw's 60 KB scanf.
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/../cmake/mingw-i686.cmake" -DTAVO_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$PREFIX" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DHTTP_ONLY=ON -DCMAKE_C_FLAGS_RELEASE="$SIZE_CFLAGS -DNDEBUG -D__USE_MINGW_ANSI_STDIO=0" \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON \
    -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_NTLM=ON \
    -DCURL_DISABLE_GETOPTIONS=ON -DCURL_DISABLE_PROGRESS_METER=ON -DENABLE_WEBSOCKETS=OFF >/dev/null
  cmake --build "$work/build" -j"$JOBS" >/dev/null
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
}

build_7zip() {
  # The main archive's index moves between point releases: take the newest listed version.
  fetch_source '7zip_*.orig.tar*' --download-only 7zip=22.01+really26.02+dfsg-0+deb12u1
  fetch_source '7zip_*.orig.tar*' --download-only 7zip=22.01+really26.01+dfsg-0+deb12u1
  fetch_source '7zip_*.orig.tar*' --download-only 7zip
  local work; work=$(mktemp -d)
  tar -xf "$(ls "$SRC"/7zip_*.orig.tar.* | head -1)" -C "$work"
  local top; top=$(find "$work" -maxdepth 1 -mindepth 1 -type d | head -1)
  # Only the zip handler is ever asked for: a bundle with it, its codecs and ciphers is half
  # the size of the full format library.
  local bundle=$top/CPP/7zip/Bundles/FormatZip
  cp -r "$top/CPP/7zip/Bundles/Format7zF" "$bundle"
  sed -i 's|^include Arc_gcc.mak$|&\nARC_OBJS = $(LZMA_DEC_OPT_OBJS) $(C_OBJS) $(MT_OBJS) $(COMMON_OBJS) $(WIN_OBJS) $(7ZIP_COMMON_OBJS) $(AR_COMMON_OBJS) $O/DeflateProps.o $(ZIP_OBJS) $(COMPRESS_OBJS) $(CRYPTO_OBJS)|' "$bundle/makefile.gcc"
  # Built for size like the other libraries (the last -O wins over the makefile's -O2), and
  # linked without the functions no export reaches.
  ( cd "$bundle" &&
    make -s -f makefile.gcc -j"$JOBS" IS_MINGW=1 MSYSTEM=MINGW32 DISABLE_RAR=1 O=_o \
      CC=$HOST-gcc-posix CXX=$HOST-g++-posix RC=$HOST-windres CFLAGS_WARN_WALL=-Wall \
      FLAGS_FLTO="-Os -ffunction-sections -fdata-sections" \
      LDFLAGS_STATIC_3="-Wl,--enable-stdcall-fixup -Wl,--gc-sections" >/dev/null 2>&1 )
  cp "$bundle/_o/7z.dll" "$PREFIX/bin/7z.dll"
  $HOST-strip "$PREFIX/bin/7z.dll"
  # 7-Zip's LZMA coder and x86 branch converter in C, single-threaded: the program unpacks its
  # LZMA-packed resources with the decoders; the encoders serve the tests (the exe's link drops
  # them).
  local o=()
  for f in LzmaDec LzmaEnc LzFind LzFindOpt CpuArch Bra86; do
    $HOST-gcc-posix $SIZE_CFLAGS -DZ7_ST -c "$top/C/$f.c" -o "$work/$f.o"
    o+=("$work/$f.o")
  done
  rm -f "$PREFIX/lib/liblzmasdk.a"
  $HOST-ar rcs "$PREFIX/lib/liblzmasdk.a" "${o[@]}"
  # The published plugin interface headers, for the code that drives the library.
  rm -rf "$PREFIX/include/7zip"
  mkdir -p "$PREFIX/include/7zip"
  ( cd "$top" && find C CPP -name '*.h' | cpio -pdm --quiet "$PREFIX/include/7zip" )
  rm -rf "$work"
}

build_googletest() {
  local work; work=$(mktemp -d)
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/../cmake/mingw-i686.cmake" -DTAVO_DEPS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" -j"$JOBS" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
}

build_json() {
  # Header-only; kept in a folder that holds nothing else so /usr/include never leaks in.
  rm -rf "$PREFIX/json/nlohmann"
  mkdir -p "$PREFIX/json"
  cp -r /usr/include/nlohmann "$PREFIX/json/"
}

recipe_hash() { # hash of the named recipes and the toolchain file
  { for f in "$@"; do declare -f "build_$f"; done
    # The size flags count only for the recipes that use them.
    if for f in "$@"; do declare -f "build_$f"; done | grep -q SIZE_CFLAGS; then echo "$SIZE_CFLAGS"; fi
    # So does the provider patch (for OpenSSL and what is built on it).
    if for f in "$@"; do declare -f "build_$f"; done | grep -q patch-openssl-provider; then
      cat "$HERE/patch-openssl-provider.py"
    fi
    cat "$HERE/../cmake/mingw-i686.cmake" "$HERE/patch-minizip.py"; } | sha256sum | cut -c1-16
}

ensure() { # ensure <name> <recipes it depends on...>
  local name=$1; shift
  local h; h=$(recipe_hash "$name" "$@")
  if [ -f "$STAMPS/$name.$h" ]; then return 0; fi
  log "building $name"
  local t0=$SECONDS
  rm -f "$STAMPS/$name".*
  "build_$name"
  touch "$STAMPS/$name.$h"
  log "$name done in $((SECONDS - t0)) s"
}

ensure json
ensure zlib
ensure openssl
ensure curl zlib openssl
ensure 7zip
ensure googletest
echo "$PREFIX"
