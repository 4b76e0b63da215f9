"""Trims OpenSSL's built-in providers to the algorithms a TLS 1.2/1.3 client and the program's
own AES-256-CBC, MD5 and SHA-256 use: the rest stays in the library's sources but is no longer
registered, so the link drops it.
usage: patch-openssl-provider.py <openssl source>/providers"""
import os
import re
import sys

# Implementations nothing here fetches: AES modes other than ECB/CBC/CTR/GCM (CTR and ECB feed
# the CTR-DRBG), SHA-3 and its relatives, MACs and KDFs outside TLS, the other DRBGs, RSA-KEM.
DROPPED = r"""
ossl_aes(128|192|256)cbc_cts ossl_aes(128|192|256)ofb ossl_aes(128|192|256)cfb(1|8)?
ossl_aes(128|256)xts ossl_aes(128|192|256)ccm ossl_aes(128|192|256)wrap(pad)?(inv)?
ossl_sha3_(224|256|384|512) ossl_keccak_kmac_(128|256) ossl_shake_(128|256) ossl_sha512_(224|256)
ossl_gmac ossl_kmac(128|256) ossl_poly1305
ossl_kdf_sskdf ossl_kdf_pbkdf2 ossl_kdf_pkcs12 ossl_kdf_sshkdf ossl_kdf_x963_kdf ossl_kdf_kbkdf
ossl_kdf_x942_kdf ossl_kdf_krb5kdf
ossl_drbg_hash ossl_drbg_ossl_hmac ossl_test_rng ossl_rsa_asym_kem
""".split()


def patch(path, edit):
    with open(path) as f:
        text = f.read()
    text = edit(path, text)
    with open(path, "w") as f:
        f.write(text)


def drop_encoders(path, text):
    # Keys are never written out (PEM, DER, text, Microsoft blobs): no encoders.
    text, count = re.subn(r'\n#include "encoders.inc"', "", text)
    if count != 1:
        sys.exit("%s: no encoder table" % path)
    return text


def drop_algorithms(path, text):
    for name in DROPPED:
        entry = r"\n *(ALG\(\s*PROV_NAMES_\w+,\s*%s_functions\s*\),|\{\s*PROV_NAMES_\w+,\s*\"provider=default\",\s*%s_functions\s*\},)" % (name, name)
        text, count = re.subn(entry, "", text)
        if count == 0:
            sys.exit("%s: no entry for %s" % (path, name))
    return drop_encoders(path, text)


def main():
    providers = sys.argv[1]
    patch(os.path.join(providers, "defltprov.c"), drop_algorithms)
    patch(os.path.join(providers, "baseprov.c"), drop_encoders)


if __name__ == "__main__":
    main()
