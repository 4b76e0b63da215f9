// Decrypting a configuration package: AES-256-CBC with PKCS#7 padding, no header. The plaintext
// stays in memory: nothing decrypted is ever written beside the product.
#pragma once
#include <string>

// Decrypts the bytes. False (with the failing cipher step logged) on any cipher error, which
// for a damaged package is the final step's padding or length check.
bool DecryptPackageBytes(const std::string& cipherText, std::string& plainText);
