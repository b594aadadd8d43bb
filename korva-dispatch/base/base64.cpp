/*
 * Decodes strict base64 with OpenSSL's EVP decoder: a length that is not a multiple of four and
 * any whitespace are refused before decoding, and a decoder error gives nothing.
 */
#include "korva-dispatch/base/base64.h"

#include <openssl/evp.h>

#include <memory>

namespace dispatch {

std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (char c : text)
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') return std::nullopt;
  std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> ctx(EVP_ENCODE_CTX_new(),
                                                                 EVP_ENCODE_CTX_free);
  if (!ctx) return std::nullopt;
  EVP_DecodeInit(ctx.get());
  // Room for 3 bytes for each 4 characters, plus 3 spare: 8 characters allow 9 bytes, and the
  // string is then cut to what was decoded (at most 6, fewer with padding).
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = 0, tail = 0;
  if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0)
    return std::nullopt;
  if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) < 0)
    return std::nullopt;
  // The bytes from the update and from the final step, together.
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace dispatch
