/*
 * Turns passwords into salted PBKDF2 strings, checks passwords against them, and supplies random
 * and SHA-256 values as lower-case hex. hash_password joins its parameters and result with '$';
 * parse takes such a string apart again for both verify_password and is_password_hash, so the two
 * accept exactly the same form. A failing OpenSSL generator or derivation throws, while a
 * malformed stored string only yields false. No state is kept here between calls.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace sh::devserver {
namespace {

// Written into each new hash and compared by parse, so changing it makes hashes already stored
// unreadable.
constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// A stored hash asking for more than this is refused rather than allowed to stall the server.
constexpr long kMaxIterations = 10'000'000;

std::string to_hex(const unsigned char* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// Upper-case digits are refused, as to_hex never writes them. After a failure `out` may hold the
// bytes decoded so far.
bool from_hex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "3f" gives hi 3 and lo 15, so 3 << 4 | 15 = 63.
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

void random_bytes(unsigned char* out, int n) {
  // A generator that cannot deliver would hand out guessable tokens: better stop the request.
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("Zufallszahlen nicht verfügbar");
}

std::vector<unsigned char> derive(const std::string& password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes, out.data()) != 1)
    throw std::runtime_error("PBKDF2 fehlgeschlagen");
  return out;
}

struct Parsed {
  int iterations = 0;
  std::vector<unsigned char> salt, hash;
};

bool parse(const std::string& stored, Parsed& p) {
  std::string parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the string, so a surplus '$' lands in the hash part and
    // from_hex refuses it.
    size_t end = i < 3 ? stored.find('$', start) : stored.size();
    if (end == std::string::npos) return false;
    parts[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  // At most 8 digits keeps the number within 99,999,999, which fits a long on any platform, so
  // strtol cannot overflow before the range check.
  if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 8) return false;
  for (char c : parts[1])
    if (c < '0' || c > '9') return false;
  long iterations = std::strtol(parts[1].c_str(), nullptr, 10);
  if (iterations < 1 || iterations > kMaxIterations) return false;
  p.iterations = static_cast<int>(iterations);
  // The exact hash length matters: verify_password compares kHashBytes bytes without looking at
  // the size again.
  return from_hex(parts[2], p.salt) && !p.salt.empty() && from_hex(parts[3], p.hash) &&
         p.hash.size() == kHashBytes;
}

}  // namespace

// `iterations` must lie between 1 and kMaxIterations, or parse will refuse the resulting string.
std::string hash_password(const std::string& password, int iterations) {
  std::vector<unsigned char> salt(kSaltBytes);
  random_bytes(salt.data(), kSaltBytes);
  auto hash = derive(password, salt, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + to_hex(salt.data(), salt.size()) +
         "$" + to_hex(hash.data(), hash.size());
}

bool verify_password(const std::string& password, const std::string& stored) {
  Parsed p;
  if (!parse(stored, p)) return false;
  // Uses the salt and count from the stored string; any other values would give a different hash
  // for the same password.
  auto hash = derive(password, p.salt, p.iterations);
  return CRYPTO_memcmp(hash.data(), p.hash.data(), kHashBytes) == 0;
}

bool is_password_hash(const std::string& stored) {
  Parsed p;
  return parse(stored, p);
}

std::string random_hex(int bytes) {
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  random_bytes(buf.data(), bytes);
  return to_hex(buf.data(), buf.size());
}

std::string random_token() {
  return random_hex(32);
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof digest);
}

}  // namespace sh::devserver
