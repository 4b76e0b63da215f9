// Decrypting a configuration package: AES-256-CBC with PKCS#7 padding, no header.
#pragma once
#include <string>

// Decrypts the bytes. False (with the failing cipher step logged) on any cipher error, which
// for a damaged package is the final step's padding or length check.
bool DecryptPackageBytes(const std::string& cipherText, std::string& plainText);

// Decrypts the package file into `jsonPath`: the plaintext and a line end, nothing for an empty
// plaintext. Nothing is written unless the whole package decrypted.
bool DecryptPackageFile(const std::wstring& packagePath, const std::wstring& jsonPath);
