#!/usr/bin/env python3
"""Checks that every #include "folder/..." of the product code follows the layer table.

    check-includes.py [--root DIR] [--rules FILE]
    check-includes.py --self-test

Exit 0 when every include is allowed; 1 with one line per violation otherwise. --self-test
plants a bad include in a scratch copy of a small tree and fails unless it is caught.
"""
import argparse
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')
SOURCE_ENDINGS = ('.h', '.hpp', '.c', '.cc', '.cpp', '.rc', '.in')


def read_rules(path):
    rules, order = {}, []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            folder, _, allowed = line.partition(':')
            folder = folder.strip()
            if not folder or folder in rules:
                raise SystemExit(f'{path}:{number}: bad or repeated folder "{folder}"')
            names = allowed.split()
            for name in names:
                if name not in rules:
                    # Only folders that stand lower in the table may be named: no circles.
                    raise SystemExit(f'{path}:{number}: "{folder}" may not include "{name}", '
                                     'which is not listed above it')
            rules[folder] = set(names)
            order.append(folder)
    return rules, order


def violations(root, rules):
    found = []
    for folder in sorted(rules):
        top = os.path.join(root, folder)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target == folder or target not in rules:
                            continue  # own folder, or a third-party include root
                        if target not in rules[folder]:
                            rel = os.path.relpath(path, root)
                            found.append(f'{rel}:{number}: {folder}/ may not include {target}/ '
                                         f'({line.strip()})')
    # A product folder that the table does not know is an error too: it has no place yet.
    return found


def unknown_folders(root, rules):
    known = set(rules) | {'tests', 'tools', 'cmake', 'scripts', 'build'}
    extra = []
    for name in sorted(os.listdir(root)):
        full = os.path.join(root, name)
        if name.startswith('.') or not os.path.isdir(full) or name in known:
            continue
        if any(f.endswith(SOURCE_ENDINGS) for _, _, fs in os.walk(full) for f in fs):
            extra.append(f'{name}/: a source folder missing from the layer table')
    return extra


def self_test(rules_path):
    rules, _ = read_rules(rules_path)
    with tempfile.TemporaryDirectory() as tmp:
        for folder in ('common', 'engine'):
            os.makedirs(os.path.join(tmp, folder))
        with open(os.path.join(tmp, 'engine', 'Good.cpp'), 'w') as f:
            f.write('#include "common/InstallLog.h"\n#include <windows.h>\n#include "minizip/unzip.h"\n')
        if violations(tmp, rules):
            print('self-test: a clean tree was reported')
            return 1
        with open(os.path.join(tmp, 'common', 'Bad.h'), 'w') as f:
            f.write('#pragma once\n#include "engine/InstallDriver.h"\n')
        found = violations(tmp, rules)
        if len(found) != 1 or 'common/ may not include engine/' not in found[0]:
            print('self-test: the planted include was not caught:', found)
            return 1
    print('self-test: the planted include was caught')
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(HERE))
    parser.add_argument('--rules', default=os.path.join(HERE, 'include-rules.txt'))
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.rules)
    rules, order = read_rules(args.rules)
    found = violations(args.root, rules) + unknown_folders(args.root, rules)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} include(s) break the layer order: ' + ' < '.join(order))
        return 1
    print('includes follow the layer order: ' + ' < '.join(order))
    return 0


if __name__ == '__main__':
    sys.exit(main())
