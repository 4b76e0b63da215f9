#!/usr/bin/env python3
"""The package authoring tool: byte-exact round trips, refusal of what is not a document, and
one validator fixture for each kind of mistake it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "configpack", "tavopack.py")
VALIDATOR = os.path.join(HERE, "validator")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tool(*args):
    done = subprocess.run([sys.executable, TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, leaf):
        return os.path.join(self.dir.name, leaf)

    def test_encrypt_then_decrypt_gives_the_same_bytes(self):
        documents = [
            read(os.path.join(HERE, "fixtures", "full.json")),
            b'{}',
            b'\xef\xbb\xbf{"name": "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "pad": "' + b"x" * 3 + b'"}\r\n',
            b'{"sixteen":"1234"}',  # a plaintext of exactly one block gets a whole block of padding
        ]
        for index, data in enumerate(documents):
            source, package, back = self.path("d%d.json" % index), self.path("p%d.bin" % index), self.path("b%d" % index)
            write(source, data)
            self.assertEqual(0, tool("encrypt", source, package)[0])
            cipher = read(package)
            self.assertEqual(0, len(cipher) % 16)
            self.assertEqual((len(data) // 16 + 1) * 16, len(cipher))
            self.assertEqual(0, tool("decrypt", package, back)[0])
            self.assertEqual(data, read(back))
            # Deterministic: the same document always makes the same package.
            self.assertEqual(0, tool("encrypt", source, package + "2")[0])
            self.assertEqual(cipher, read(package + "2"))

    def test_encrypt_refuses_what_the_installer_would_refuse_unless_told_not_to(self):
        for data in (b'[1]', b'{"a": ', b'{"a": NaN}', b'\xff{}'):
            source = self.path("bad.json")
            write(source, data)
            code, _, err = tool("encrypt", source, self.path("bad.bin"))
            self.assertEqual(2, code, data)
            self.assertIn("is not a JSON object", err)
            self.assertFalse(os.path.exists(self.path("bad.bin")))
            self.assertEqual(0, tool("encrypt", source, self.path("forced.bin"), "--no-check")[0])

    def test_a_damaged_package_does_not_decrypt(self):
        source, package = self.path("d.json"), self.path("p.bin")
        write(source, b'{"a": "b"}')
        tool("encrypt", source, package)
        good = read(package)
        for damaged in (good[:-1], b"", good[:-1] + bytes([good[-1] ^ 0x55])):
            write(package, damaged)
            code, _, err = tool("decrypt", package, self.path("out.json"))
            self.assertEqual(2, code)
            self.assertIn("does not decrypt", err)


class Validator(unittest.TestCase):
    # fixture -> the exact lines the validator prints (sorted by JSON path)
    CASES = {
        "unknown-section.json": ["$.extras: unknown section: ignored by the installer"],
        "wrong-type-section.json": ["$.firewall: wrong type: a section must be an array, found object"],
        "wrong-type-member.json": ["$.service[0].binpath: wrong type: expected string, found array"],
        "wrong-type-entry.json": ["$.afterinstall[0].data[1]: wrong type: expected string, found number"],
        "unknown-key.json": ["$.regsvr32[0].removeFile: unknown key: not read by the regsvr32 handler"],
        "invalid-registry-type.json": ["$.registry[0].type: invalid value: only REG_SZ and REG_DWORD are written"],
        "invalid-command.json": ["$.beforeinstall[0].name: invalid value: unknown command 'reboot'"],
        "unexpanded-variable.json": ["$.registry[0].data: variable will not expand: %bin%"],
        "invalid-json.json": None,  # the parser's message, on the document's path
    }

    def test_each_kind_of_mistake_is_reported_with_its_json_path(self):
        for fixture, expected in self.CASES.items():
            code, lines, _ = tool("validate", os.path.join(VALIDATOR, fixture))
            self.assertEqual(1, code, fixture)
            if expected is None:
                self.assertEqual(1, len(lines), lines)
                self.assertTrue(lines[0].startswith("$: invalid JSON: "), lines)
            else:
                self.assertEqual(expected, lines, fixture)

    def test_a_clean_document_and_a_package_of_it_pass(self):
        for document in (os.path.join(VALIDATOR, "clean.json"), os.path.join(HERE, "fixtures", "full.json")):
            self.assertEqual((0, []), tool("validate", document)[:2], document)
        with tempfile.TemporaryDirectory() as folder:
            package = os.path.join(folder, "tavopack.bin")
            tool("encrypt", os.path.join(HERE, "fixtures", "full.json"), package)
            self.assertEqual((0, []), tool("validate", package)[:2])


if __name__ == "__main__":
    unittest.main()
