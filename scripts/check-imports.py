#!/usr/bin/env python3
"""Fails when an executable imports, statically, a DLL outside the KnownDLLs set. The loader
looks for any other DLL beside the exe first, before the system folder: a DLL of that name
planted in a Downloads folder would run inside the elevated installer before its first line.

Reads the PE import directory itself (no tools needed): check-imports.py <exe> [...]"""
import struct
import sys

# HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs of Windows 7 to 11 (the
# entries all of them share), plus ntdll, which is always loaded from the system folder.
KNOWN_DLLS = {
    'advapi32.dll', 'clbcatq.dll', 'comdlg32.dll', 'gdi32.dll', 'imagehlp.dll', 'imm32.dll',
    'kernel32.dll', 'lpk.dll', 'msctf.dll', 'msvcrt.dll', 'normaliz.dll', 'nsi.dll', 'ole32.dll',
    'oleaut32.dll', 'psapi.dll', 'rpcrt4.dll', 'sechost.dll', 'setupapi.dll', 'shell32.dll',
    'shlwapi.dll', 'user32.dll', 'wldap32.dll', 'ws2_32.dll', 'ntdll.dll',
}


def static_imports(path):
    data = open(path, 'rb').read()
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        raise ValueError('not a PE file')
    sections_count = struct.unpack_from('<H', data, pe + 6)[0]
    optional_size = struct.unpack_from('<H', data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from('<H', data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    import_rva = struct.unpack_from('<I', data, directories + 8)[0]
    sections = []
    table = optional + optional_size
    for i in range(sections_count):
        _, vsize, va, rsize, raw = struct.unpack_from('<8sIIII', data, table + 40 * i)
        sections.append((va, max(vsize, rsize), raw))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError('RVA outside every section')

    names = []
    if import_rva == 0:
        return names
    at = offset(import_rva)
    while True:
        descriptor = struct.unpack_from('<IIIII', data, at)
        if not any(descriptor):
            break
        name_at = offset(descriptor[3])
        names.append(data[name_at:data.index(b'\0', name_at)].decode('ascii').lower())
        at += 20
    return names


def main(paths):
    failed = False
    for path in paths:
        imports = static_imports(path)
        outside = sorted(set(imports) - KNOWN_DLLS)
        print('%s imports: %s' % (path, ', '.join(imports)))
        if outside:
            failed = True
            print('%s: static imports outside KnownDLLs: %s' % (path, ', '.join(outside)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
