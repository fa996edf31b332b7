/*
 * Wraps the crypto library's MD5 in an init, update, final sequence and turns the 16 bytes into
 * text. The context must be initialised before data is added, and once finished it ignores further
 * data until it is initialised again. The MD5HexString forms run the whole sequence on a local
 * context.
 */
#include "ite/control/digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace ite {

MD5Context::~MD5Context() {
  if (md) EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(md));
}

void MD5Init(MD5Context *ctx) {
  if (!ctx) return;
  // The library context is made once and reused by later initialisations; the destructor frees it.
  if (!ctx->md) ctx->md = EVP_MD_CTX_new();
  ctx->finished = false;
  std::memset(ctx->digest, 0, sizeof ctx->digest);
  if (ctx->md) EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx->md), EVP_md5(), nullptr);
}

void MD5Update(MD5Context *ctx, const void *bytes, size_t length) {
  if (!ctx || !ctx->md || ctx->finished || (!bytes && length)) return;
  if (length) EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->md), bytes, length);
}

const uint8_t *MD5Final(MD5Context *ctx) {
  if (!ctx) return nullptr;
  // Finishing happens once; a repeated call answers the digest already stored.
  if (ctx->md && !ctx->finished) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx->md), ctx->digest, &n);
    ctx->finished = true;
  }
  return ctx->digest;
}

char *MD5DigestToHex(const uint8_t digest[16], char *buffer) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    buffer[2 * i] = hex[digest[i] >> 4];
    buffer[2 * i + 1] = hex[digest[i] & 15];
  }
  buffer[32] = 0;
  return buffer;
}

char *MD5HexDigest(MD5Context *ctx, char *buffer) { return MD5DigestToHex(MD5Final(ctx), buffer); }

std::string MD5HexString(const void *bytes, size_t length) {
  MD5Context ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, bytes, length);
  char out[33];
  return MD5HexDigest(&ctx, out);
}

std::string MD5HexString(const char *text) { return MD5HexString(text, text ? std::strlen(text) : 0); }
std::string MD5HexString(const std::string &text) { return MD5HexString(text.data(), text.size()); }

}  // namespace ite
