// The fixed texts the configuration package's key and initialisation vector are cut from: the
// key is the first 32 characters of the first, the vector the first 16 of the second (as ASCII
// bytes). The authoring tool (tools/configpack/tavopack.py) reads them from this file, so a
// package made there decrypts here; change them only together with every published package.
#pragma once

#define TAVO_PACKAGE_KEY_GUID "{5E1C7A2B-93D4-4F08-B6A1-2C7E9D30F4A5}"
#define TAVO_PACKAGE_IV_GUID "{A8F3D61C-0B7E-4C29-95D2-7E4B1A6C08F3}"
