#pragma once
// Who may use the HTTP API: a bearer token read from a file, or, without
// one, only clients on this host (the API then listens on loopback only).
#include <array>
#include <optional>
#include <string>

#include "korva-dispatch/base/outcome.h"

namespace dispatch {

struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;
};

// "ADDRESS:PORT" ("[::1]:PORT" for IPv6).
[[nodiscard]] Outcome<ListenAddress> parse_listen_address(const std::string& address_port);

// 127.0.0.0/8, ::1, an IPv4-mapped loopback address or "localhost".
[[nodiscard]] bool is_loopback(const std::string& host);

// The token kept only as its digest, so that a comparison takes the same
// time whatever the request sends.
class BearerToken {
 public:
  // The file holds the token, a trailing line end allowed (as written by
  // `echo`); an empty file, a token with blanks or control characters, or a
  // file others may write is refused.
  [[nodiscard]] static Outcome<BearerToken> from_file(const std::string& path);
  [[nodiscard]] static BearerToken from_text(const std::string& token);

  // Whether an Authorization header value is "Bearer <this token>".
  [[nodiscard]] bool admits(const std::string& authorization) const;

 private:
  std::array<unsigned char, 32> digest_{};
};

// Whether a Content-Type header names JSON ("application/json", any
// parameters such as "; charset=utf-8" allowed).
[[nodiscard]] bool is_json_content_type(const std::string& content_type);

}  // namespace dispatch
