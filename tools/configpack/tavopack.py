#!/usr/bin/env python3
"""Make and check configuration packages ("tavopack.bin") for TavoInstaller.

  tavopack.py encrypt DOCUMENT.json PACKAGE.bin [--no-check]
  tavopack.py decrypt PACKAGE.bin DOCUMENT.json
  tavopack.py validate DOCUMENT.json|PACKAGE.bin

A package is the document's bytes, unchanged, encrypted with AES-256-CBC and PKCS#7 padding,
without a header; key and initialisation vector are cut from the two GUID texts in
configpack/PackageKey.h (the installer's own copy), so the tool and the installer cannot
disagree. `encrypt` refuses a document that is not a JSON object unless --no-check is given
(tests use that to make broken packages). `decrypt` writes the exact plaintext, so
decrypt(encrypt(x)) == x byte for byte. `validate` lists each problem as "<JSON path>: <kind>:
<detail>" and exits with 1 when there is any, 0 when the document is clean, 2 on usage or
decryption errors.
"""
import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_HEADER = os.path.join(HERE, "..", "..", "configpack", "PackageKey.h")


def key_material(header=KEY_HEADER):
    with open(header, encoding="ascii") as f:
        text = f.read()
    key = re.search(r'TAVO_PACKAGE_KEY_GUID\s+"(\{[0-9A-Fa-f-]{36}\})"', text)
    iv = re.search(r'TAVO_PACKAGE_IV_GUID\s+"(\{[0-9A-Fa-f-]{36}\})"', text)
    if not key or not iv:
        raise SystemExit("tavopack: cannot read the key texts from " + header)
    return key.group(1)[:32].encode("ascii").hex(), iv.group(1)[:16].encode("ascii").hex()


def run_openssl(mode, data, key_guid=None):
    key, iv = key_material()
    if key_guid:
        key = key_guid[:32].encode("ascii").hex()
    args = ["openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv]
    if mode == "decrypt":
        args.append("-d")
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return None
    return done.stdout


def load_document(data):
    """(document, error text) with the installer's parser's rules: UTF-8, an optional BOM,
    no NaN/Infinity."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return None, "not UTF-8 (%s)" % e

    def refuse_constant(name):
        raise ValueError("%s is not JSON" % name)

    try:
        return json.loads(text, parse_constant=refuse_constant), None
    except ValueError as e:
        return None, str(e)


# ---- what the installer's handlers understand -------------------------------------------------
STR, NUM, BOOL, STRS = "string", "number", "boolean", "array of strings"
EXPANDED = "expanded"
COMMAND_SECTIONS = ("beforeinstall", "afterinstall", "beforeuninstall", "afteruninstall")
SECTIONS = {
    "registry": {"path": (STR, EXPANDED), "name": (STR, EXPANDED), "type": (STR, None),
                 "data": ((STR, NUM), EXPANDED), "64key": (BOOL, None), "ieautomatic": (BOOL, None),
                 "remove": (NUM, None)},
    "regsvr32": {"path": (STR, EXPANDED), "64bitosonly": (BOOL, None), "removefile": (BOOL, None),
                 "restartexplorer": (BOOL, None)},
    "firewall": {"name": (STR, EXPANDED), "path": (STR, EXPANDED)},
    "service": {"servicename": (STR, EXPANDED), "binpath": (STR, EXPANDED), "displayname": (STR, EXPANDED),
                "starttype": (STR, EXPANDED), "description": (STR, EXPANDED)},
    "registertype": {"extensions": (STRS, None), "prekey": (STR, EXPANDED), "postkey": (STR, EXPANDED),
                     "path": (STR, EXPANDED)},
}
for _name in COMMAND_SECTIONS:
    SECTIONS[_name] = {"name": (STR, None), "data": (STRS, EXPANDED), "todata": (STRS, EXPANDED)}
COMMANDS = ("taskkill", "fileremove", "regsvr32", "uninstallmsi", "cmd", "checkfrsdk")
BUILT_INS = ("%~dp0", "%Timestamp%", "%ProgramData%", "%public%", "%systemroot%", "%commonfiles%", "%appdata%")


def json_type(value):
    if isinstance(value, bool):
        return BOOL
    if isinstance(value, (int, float)):
        return NUM
    if isinstance(value, str):
        return STR
    if isinstance(value, list):
        return "array"
    if isinstance(value, dict):
        return "object"
    return "null"


def member_path(parent, key):
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
        return "%s.%s" % (parent, key)
    return "%s[%s]" % (parent, json.dumps(key))


def utf16_order(name):
    """The installer orders variables by their UTF-16 code units."""
    data = name.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def replace_occurrences(text, name, value):
    at = text.find(name)
    while at >= 0:
        text = text[:at] + value + text[at + len(name):]
        at = text.find(name, at + len(value))
    return text


def expand(text, table):
    """The installer's expansion; returns (result, fully expanded)."""
    if "%" not in text:
        return text, True
    result = text
    for name in sorted(table, key=utf16_order):
        result = replace_occurrences(result, name, table[name])
        if "%" not in result:
            return result, True
    return result, ("%1" in text or "%L" in text)


def scalar_text(value):
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, str):
        return value
    return json.dumps(value)


def variable_table(document):
    # Built-ins stand for their (machine-dependent) values with texts free of "%".
    table = {name: "<%s>" % name.strip("%") for name in BUILT_INS}
    for key in sorted(document, key=lambda k: k.encode("utf-8")):
        value = document[key]
        if isinstance(value, (str, int, float)):
            table["%" + key + "%"] = expand(scalar_text(value), table)[0]
    for name in sorted(table, key=utf16_order):
        if "%" in table[name]:
            value = table[name]
            for other in sorted(table, key=utf16_order):
                value = replace_occurrences(value, other, table[other])
            table[name] = value
    return table


def leftover_names(text):
    return sorted(set(re.findall(r"%[^%\s]*%", text))) or ["%"]


def validate(document):
    problems = []
    if not isinstance(document, dict):
        return [("$", "wrong type", "the document must be an object, found %s" % json_type(document))]
    table = variable_table(document)

    def check_expands(path, text):
        result, ok = expand(text, table)
        if not ok:
            problems.append((path, "variable will not expand", ", ".join(leftover_names(result))))

    for key in sorted(document, key=lambda k: k.encode("utf-8")):
        value = document[key]
        path = member_path("$", key)
        if key in SECTIONS:
            if not isinstance(value, list):
                problems.append((path, "wrong type", "a section must be an array, found %s" % json_type(value)))
                continue
            for index, item in enumerate(value):
                check_item(key, item, "%s[%d]" % (path, index), problems, check_expands)
        elif isinstance(value, (dict, list)) or value is None:
            problems.append((path, "unknown section", "ignored by the installer"))
        elif isinstance(value, str):
            check_expands(path, value)
    return problems


def check_item(section, item, path, problems, check_expands):
    if not isinstance(item, dict):
        problems.append((path, "wrong type", "an item must be an object, found %s" % json_type(item)))
        return
    keys = SECTIONS[section]
    for key, value in item.items():
        member = member_path(path, key)
        if key not in keys:
            problems.append((member, "unknown key", "not read by the %s handler" % section))
            continue
        wanted, expanded = keys[key]
        allowed = wanted if isinstance(wanted, tuple) else (wanted,)
        if STRS in allowed:
            if not isinstance(value, list):
                problems.append((member, "wrong type", "expected %s, found %s" % (STRS, json_type(value))))
                continue
            for index, entry in enumerate(value):
                entry_path = "%s[%d]" % (member, index)
                if not isinstance(entry, str):
                    problems.append((entry_path, "wrong type", "expected string, found %s" % json_type(entry)))
                elif expanded:
                    check_expands(entry_path, entry)
            continue
        if json_type(value) not in allowed:
            problems.append((member, "wrong type", "expected %s, found %s" % (" or ".join(allowed), json_type(value))))
            continue
        if expanded and isinstance(value, str):
            check_expands(member, value)
    # Values the handler refuses or skips.
    if section == "registry":
        if isinstance(item.get("type"), str) and item["type"] not in ("REG_SZ", "REG_DWORD"):
            problems.append((member_path(path, "type"), "invalid value", "only REG_SZ and REG_DWORD are written"))
        if isinstance(item.get("path"), str) and ("\\" not in item["path"] or item["path"].endswith("\\")):
            problems.append((member_path(path, "path"), "invalid value", "no root\\key separator or no key"))
        if item.get("type") == "REG_DWORD" and isinstance(item.get("data"), str):
            problems.append((member_path(path, "data"), "wrong type", "REG_DWORD data must be a number"))
    if section in COMMAND_SECTIONS and isinstance(item.get("name"), str) and item["name"].lower() not in COMMANDS:
        problems.append((member_path(path, "name"), "invalid value", "unknown command %r" % item["name"]))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_input(path):
    data = read_bytes(path)
    if path.lower().endswith(".bin"):
        plain = run_openssl("decrypt", data)
        if plain is None:
            raise SystemExit("tavopack: %s does not decrypt" % path)
        return plain
    return data


def main(argv):
    parser = argparse.ArgumentParser(description="Make and check TavoInstaller configuration packages.")
    sub = parser.add_subparsers(dest="command", required=True)
    enc = sub.add_parser("encrypt", help="JSON document -> package")
    enc.add_argument("document")
    enc.add_argument("package")
    enc.add_argument("--no-check", action="store_true", help="encrypt even what is not a JSON object")
    enc.add_argument("--key-guid", help=argparse.SUPPRESS)  # tests: a package made with another key
    dec = sub.add_parser("decrypt", help="package -> JSON document")
    dec.add_argument("package")
    dec.add_argument("document")
    val = sub.add_parser("validate", help="check a document (or a package) against the handlers")
    val.add_argument("input")
    args = parser.parse_args(argv)

    if args.command == "encrypt":
        data = read_bytes(args.document)
        if not args.no_check:
            document, error = load_document(data)
            if error or not isinstance(document, dict):
                print("tavopack: %s is not a JSON object: %s" % (args.document, error or json_type(document)),
                      file=sys.stderr)
                return 2
        out = run_openssl("encrypt", data, args.key_guid)
        if out is None:
            print("tavopack: openssl failed", file=sys.stderr)
            return 2
        write_bytes(args.package, out)
        return 0
    if args.command == "decrypt":
        plain = run_openssl("decrypt", read_bytes(args.package))
        if plain is None:
            print("tavopack: %s does not decrypt" % args.package, file=sys.stderr)
            return 2
        write_bytes(args.document, plain)
        return 0
    document, error = load_document(read_input(args.input))
    if error:
        print("$: invalid JSON: %s" % error)
        return 1
    problems = validate(document)
    for path, kind, detail in problems:
        print("%s: %s: %s" % (path, kind, detail))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
