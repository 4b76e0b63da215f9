#!/usr/bin/env python3
"""Reads a ctest log (stdout with --output-on-failure) and prints, one per line, the tests to run
once more: those that died with a segmentation fault after GoogleTest had reported them passed
(Wine 8 very rarely kills a test process while it exits), and those whose test server was gone
in the middle of the test (every attempt to read its records could not connect: the server
process had vanished, which the tests' own assertions then report as missing requests). Exits 1
when some other failure is in the log: those are never repeated."""
import re
import sys

STATUS = re.compile(r'^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\s*(.*)$')
# 12029: WinHTTP could not connect at all.
SERVER_GONE = re.compile(r"the test server's records could not be read; the attempts gave:(?: 12029)+\s*$")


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
        server_gone = any(SERVER_GONE.search(out) for out in output)
        if ('SegFault' in status and passed_before_crash) or ('Failed' in status and server_gone):
            retry.append(name)
        else:
            other.append(name)
    for name in retry:
        print(name)
    return 1 if other else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
