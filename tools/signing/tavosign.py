#!/usr/bin/env python3
"""Signs what the account server answers (installation manifests, update-check answers) with
Ed25519, for installers built with the matching public key. Runs on Linux with Python 3 and the
`openssl` command.

usage:
  tavosign.py keygen <private.pem>             make a key pair; prints the public key (64 hex digits)
  tavosign.py pubkey <private.pem>             prints the public key of a private key
  tavosign.py sign <private.pem> <file> [sig]  writes the signature (Base64, one line) to sig
                                               (default <file>.sig): the X-Tavo-Signature header's
                                               value, or the file beside a local manifest
  tavosign.py verify <public hex> <file> [sig] exit 0 when sig (default <file>.sig) is a valid
                                               signature of the file's exact bytes
  tavosign.py nginx-map <site root> [map]      writes (default: prints) the nginx map of the
                                               signatures of every <file>.sig under the site root,
                                               one line "/<file path> <signature>;" per file

The installer takes its trusted public keys from the CMake option TAVO_SIGNING_KEYS (public keys
in hex, separated by ";"). Exit codes: 0 done or valid, 1 not valid (for nginx-map: a signature or
path it cannot put in the map; nothing is written then), 2 usage or key errors."""
import base64
import binascii
import os
import re
import subprocess
import sys
import tempfile

# DER prefix of an Ed25519 SubjectPublicKeyInfo; the raw 32-byte key follows it.
SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")


def fail(message, code=2):
    sys.stderr.write("tavosign: %s\n" % message)
    sys.exit(code)


def openssl(*args, data=None):
    done = subprocess.run(["openssl"] + list(args), input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def public_key_hex(private_pem):
    code, der, err = openssl("pkey", "-in", private_pem, "-pubout", "-outform", "DER")
    if code != 0 or len(der) != 44 or not der.startswith(SPKI_PREFIX):
        fail("%s is not an Ed25519 private key: %s" % (private_pem, err.strip()))
    return der[len(SPKI_PREFIX):].hex()


def keygen(private_pem):
    if os.path.exists(private_pem):
        fail("%s exists; a signing key is never overwritten" % private_pem)
    old = os.umask(0o077)
    try:
        code, _, err = openssl("genpkey", "-algorithm", "ed25519", "-out", private_pem)
    finally:
        os.umask(old)
    if code != 0:
        fail("cannot make a key: %s" % err.strip())
    print(public_key_hex(private_pem))


def sign(private_pem, path, sig_path):
    public_key_hex(private_pem)  # refuses anything but an Ed25519 key
    code, signature, err = openssl("pkeyutl", "-sign", "-inkey", private_pem, "-rawin", "-in", path)
    if code != 0 or len(signature) != 64:
        fail("cannot sign %s: %s" % (path, err.strip()))
    with open(sig_path, "w") as f:
        f.write(base64.b64encode(signature).decode() + "\n")


def verify(public_hex, path, sig_path):
    try:
        raw = bytes.fromhex(public_hex)
    except ValueError:
        raw = b""
    if len(raw) != 32:
        fail("a public key is 64 hexadecimal digits")
    try:
        with open(sig_path) as f:
            signature = base64.b64decode(f.read().strip(), validate=True)
    except (OSError, binascii.Error, ValueError) as e:
        print("not valid: unreadable signature (%s)" % e)
        return 1
    if len(signature) != 64:
        print("not valid: a signature is 64 bytes")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        key = os.path.join(folder, "key.der")
        sig = os.path.join(folder, "sig")
        with open(key, "wb") as f:
            f.write(SPKI_PREFIX + raw)
        with open(sig, "wb") as f:
            f.write(signature)
        code, _, _ = openssl("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", key, "-rawin", "-in", path,
                             "-sigfile", sig)
    print("valid" if code == 0 else "not valid")
    return 0 if code == 0 else 1


# nginx reads a map line's quoted key up to its closing quote and takes `$` as a variable: a path
# holding one of these could end the key early or add a line of its own.
NGINX_UNSAFE_PATH = re.compile(r'["\\$;{}\x00-\x1f\x7f]')
BASE64_SIGNATURE = re.compile(r"^[A-Za-z0-9+/]{86}==$")


def nginx_map(root, map_path):
    lines = []
    problems = 0
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".sig") or name == ".sig":
                continue
            signed = os.path.join(folder, name[:-4])
            if not os.path.isfile(signed):
                continue
            uri = "/" + os.path.relpath(signed, root).replace(os.sep, "/")
            with open(os.path.join(folder, name), "rb") as f:
                text = f.read(1024).decode("ascii", errors="replace").strip()
            if NGINX_UNSAFE_PATH.search(uri):
                sys.stderr.write("tavosign: %s: the path cannot be a map key (quote, backslash, $, ;, braces or control characters)\n" % uri)
                problems += 1
            elif not BASE64_SIGNATURE.match(text):
                sys.stderr.write("tavosign: %s.sig is not the Base64 text of a 64-byte signature\n" % signed)
                problems += 1
            else:
                lines.append('"%s" "%s";\n' % (uri, text))
    if problems:
        return 1
    lines.sort()
    if map_path is None:
        sys.stdout.write("".join(lines))
    else:
        partial = map_path + ".partial"
        with open(partial, "w") as f:
            f.write("".join(lines))
        os.replace(partial, map_path)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "keygen":
        keygen(argv[2])
    elif len(argv) == 3 and argv[1] == "pubkey":
        print(public_key_hex(argv[2]))
    elif len(argv) in (4, 5) and argv[1] == "sign":
        sign(argv[2], argv[3], argv[4] if len(argv) == 5 else argv[3] + ".sig")
    elif len(argv) in (4, 5) and argv[1] == "verify":
        return verify(argv[2], argv[3], argv[4] if len(argv) == 5 else argv[3] + ".sig")
    elif len(argv) in (3, 4) and argv[1] == "nginx-map":
        if not os.path.isdir(argv[2]):
            fail("%s is not a folder" % argv[2])
        return nginx_map(argv[2], argv[3] if len(argv) == 4 else None)
    else:
        fail(__doc__.split("usage:")[1].split("The installer")[0].rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
