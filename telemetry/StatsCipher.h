// The usage record's protection: key and vector derived from the statistics secret,
// AES-256-CBC through OpenSSL's EVP interface, standard Base64 through OpenSSL.
#pragma once
#include <string>

// Key: the MD5 of the secret as 32 lower-case hex characters, taken as 32 bytes. Vector: the
// first 16 characters of the MD5 (hex) of that key text. False when MD5 is unavailable.
bool DeriveStatsKey(std::string& key, std::string& iv);

// The record followed by zero bytes up to the next multiple of 16 (none when it already is one).
std::string ZeroPadded(const std::string& record);

// Encrypts the zero-padded record; the cipher's own PKCS#7 block follows, so the result is the
// padded length plus 16. False (with the failing EVP step logged) when the cipher fails.
bool EncryptStatsRecord(const std::string& record, std::string& cipherText);

// Standard Base64 ("=" padding, no line breaks).
std::string Base64Encode(const std::string& bytes);
