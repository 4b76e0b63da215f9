#!/usr/bin/env python3
"""Reads a ctest log (stdout with --output-on-failure) and prints, one per line, the tests to run
once more: those that died with a segmentation fault after GoogleTest had reported them passed
(Wine 8 very rarely kills a test process while it exits). Exits 1 when some other failure is in
the log: those are never repeated."""
import re
import sys

STATUS = re.compile(r'^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(.*)$')


def main(path):
    with open(path, encoding='utf-8', errors='replace') as log:
        lines = log.read().splitlines()
    results = []  # (name, status text, output lines)
    for line in lines:
        match = STATUS.match(line)
        if match:
            results.append((match.group(1), match.group(2), []))
        elif results:
            results[-1][2].append(line)
    retry, other = [], []
    for name, status, output in results:
        if status.startswith('Passed'):
            continue
        passed_before_crash = any('[  PASSED  ]' in out for out in output) and \
            not any('[  FAILED  ]' in out for out in output)
        if 'SegFault' in status and passed_before_crash:
            retry.append(name)
        else:
            other.append(name)
    for name in retry:
        print(name)
    return 1 if other else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
