// Password hashing and session tokens of the reference server.
#pragma once

#include <string>

namespace sh::devserver {

// PBKDF2-HMAC-SHA256 with a fresh 16-byte salt. The result carries its own parameters:
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", so a stored hash keeps verifying after the
// iteration count of the server changes.
std::string hash_password(const std::string& password, int iterations);

// True when `password` matches a hash made by hash_password. A malformed hash never matches.
// The comparison takes the same time wherever the bytes differ.
bool verify_password(const std::string& password, const std::string& stored);

// True when `stored` has the form hash_password produces (used when loading files).
bool is_password_hash(const std::string& stored);

// 32 random bytes from the OpenSSL generator as 64 lower-case hex digits.
std::string random_token();

// `bytes` random bytes as hex.
std::string random_hex(int bytes);

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& data);

}  // namespace sh::devserver
