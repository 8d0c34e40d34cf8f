/*
 * Hashes the bytes with one OpenSSL call and spells each digest byte as two digits, high half
 * first, so 0xa5 becomes "a5".
 */
#include "tools/imagelib/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace imagelib {

std::string sha256_hex(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Throws a plain runtime_error, which carries no ErrorKind.
  if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr)) throw std::runtime_error("SHA-256 failed");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace imagelib
