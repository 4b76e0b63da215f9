#!/usr/bin/env python3
"""The release engineers' signing tool: key pairs, signatures of exact bytes, and refusal of
changed bytes, other keys and damaged signatures."""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "signing", "tavosign.py")

# The vector the installer's unit test checks (ContentSignatureTest.cpp).
VECTOR_KEY = "229c8e45a03921a8d7b1bca517d82a9fd81da7fc7147e7973096a9e33f5f8921"
VECTOR_CONTENT = b"[setup]\nproductionname=Tavo Studio\n"
VECTOR_SIGNATURE = "wyvqStUAGnCiAwNdyEg4CpvLuF0grtemWVzLwtPVidftdSkQG1+MG1NLJH7k4lg7gAyO/nw2gEUX/7LmUiBvDQ=="


def tool(*args):
    done = subprocess.run([sys.executable, TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    return done.returncode, done.stdout.strip(), done.stderr


class Signing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, leaf):
        return os.path.join(self.dir.name, leaf)

    def write(self, leaf, data):
        with open(self.path(leaf), "wb") as f:
            f.write(data)
        return self.path(leaf)

    def keygen(self, leaf):
        code, public, err = tool("keygen", self.path(leaf))
        self.assertEqual(0, code, err)
        self.assertRegex(public, "^[0-9a-f]{64}$")
        return public

    def test_a_signature_holds_for_the_exact_bytes_under_its_own_key_only(self):
        public = self.keygen("key.pem")
        self.assertEqual((0, public, ""), tool("pubkey", self.path("key.pem")))
        other = self.keygen("other.pem")
        manifest = self.write("m.ini", b"[setup]\r\nproductionname=Tavo Studio\r\n")
        self.assertEqual(0, tool("sign", self.path("key.pem"), manifest)[0])
        with open(manifest + ".sig") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n") and text.count("\n") == 1, text)
        self.assertEqual(64, len(base64.b64decode(text.strip(), validate=True)))
        cases = [
            ("signed", b"[setup]\r\nproductionname=Tavo Studio\r\n", public, None, 0),
            ("one changed byte", b"[setup]\r\nproductionname=Tavo Studiu\r\n", public, None, 1),
            ("line ends changed", b"[setup]\nproductionname=Tavo Studio\n", public, None, 1),
            ("another key", b"[setup]\r\nproductionname=Tavo Studio\r\n", other, None, 1),
            ("truncated signature", b"[setup]\r\nproductionname=Tavo Studio\r\n", public, text[:60], 1),
            ("empty signature", b"[setup]\r\nproductionname=Tavo Studio\r\n", public, "", 1),
        ]
        for what, content, key, signature, expected in cases:
            with self.subTest(what):
                path = self.write("case.ini", content)
                sig = self.path("case.sig")
                with open(sig, "w") as f:
                    f.write(text if signature is None else signature)
                code, out, err = tool("verify", key, path, sig)
                self.assertEqual(expected, code, out + err)

    def test_the_installers_vector_verifies(self):
        path = self.write("vector.ini", VECTOR_CONTENT)
        with open(path + ".sig", "w") as f:
            f.write(VECTOR_SIGNATURE + "\n")
        self.assertEqual((0, "valid"), tool("verify", VECTOR_KEY, path)[:2])

    def test_keys_are_never_overwritten_and_bad_input_is_a_usage_error(self):
        self.keygen("key.pem")
        with open(self.path("key.pem"), "rb") as f:
            before = f.read()
        self.assertEqual(2, tool("keygen", self.path("key.pem"))[0])
        with open(self.path("key.pem"), "rb") as f:
            self.assertEqual(before, f.read())
        manifest = self.write("m.ini", b"x")
        self.assertEqual(2, tool("sign", self.write("not-a-key.pem", b"junk"), manifest)[0])
        self.assertFalse(os.path.exists(manifest + ".sig"))
        self.assertEqual(2, tool("verify", "abc", manifest)[0])
        self.assertEqual(2, tool("frobnicate")[0])

    def test_the_nginx_map_lists_each_signed_file_by_its_path_and_refuses_what_nginx_would_misread(self):
        self.keygen("key.pem")
        site = self.path("site")
        os.makedirs(os.path.join(site, "manifests", "sub dir"))
        os.makedirs(os.path.join(site, "update"))
        signed = [os.path.join("manifests", "zbtq2.ini"), os.path.join("manifests", "sub dir", "a.ini"),
                  os.path.join("update", "check.json")]
        for leaf in signed:
            self.write(os.path.join("site", leaf), b"content of " + leaf.encode())
            self.assertEqual(0, tool("sign", self.path("key.pem"), os.path.join(site, leaf))[0])
        # A signature left behind by a deleted file is not listed.
        self.write(os.path.join("site", "manifests", "gone.ini.sig"), b"x")
        code, out, err = tool("nginx-map", site)
        self.assertEqual(0, code, err)
        lines = out.splitlines()
        expected = []
        for uri in ["/manifests/sub dir/a.ini", "/manifests/zbtq2.ini", "/update/check.json"]:
            with open(os.path.join(site, uri[1:] + ".sig")) as f:
                expected.append('"%s" "%s";' % (uri, f.read().strip()))
        self.assertEqual(expected, lines)
        map_path = self.write("signatures.map", b"kept\n")
        for what, leaf, signature in [("damaged signature", "bad.ini", b"AAAA\n"),
                                      ("quote in the path", 'a".ini', None),
                                      ("variable in the path", "a$uri.ini", None)]:
            with self.subTest(what):
                target = self.write(os.path.join("site", leaf), b"x")
                if signature is None:
                    tool("sign", self.path("key.pem"), target)
                else:
                    self.write(os.path.join("site", leaf + ".sig"), signature)
                self.assertEqual(1, tool("nginx-map", site, map_path)[0])
                with open(map_path, "rb") as f:
                    self.assertEqual(b"kept\n", f.read())
                os.remove(target + ".sig")
        self.assertEqual(0, tool("nginx-map", site, map_path)[0])
        with open(map_path) as f:
            self.assertEqual(out + "\n", f.read())


if __name__ == "__main__":
    unittest.main()
