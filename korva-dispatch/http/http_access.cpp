/*
 * Decides who may use the HTTP API and what it accepts: parses the listen address, recognises
 * loopback hosts, loads the bearer token into its SHA-256 digest, checks an Authorization header
 * against that digest, and recognises a JSON Content-Type. The header checks share lower and
 * trimmed, so schemes and media types compare case-insensitively and ignore surrounding blanks and
 * tabs.
 */
#include "korva-dispatch/http/http_access.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace dispatch {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::array<unsigned char, 32> sha256(const std::string& text) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

Outcome<ListenAddress> parse_listen_address(const std::string& address_port) {
  const Failure bad{"--http needs ADDRESS:PORT, not '" + address_port + "'"};
  // The last colon splits host from port, so in "[::1]:8080" the address keeps its own colons.
  const auto colon = address_port.rfind(':');
  if (colon == std::string::npos) return bad;
  ListenAddress out;
  out.host = address_port.substr(0, colon);
  const std::string port = address_port.substr(colon + 1);
  // At most five digits keeps stoi from throwing or overflowing; 99999 passes here and is refused
  // below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return bad;
  out.port = std::stoi(port);
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  if (out.host.empty() || out.port > 65535) return bad;
  return out;
}

bool is_loopback(const std::string& host) {
  if (lower(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In an IPv4-mapped address (::ffff:a.b.c.d) byte 12 holds the first IPv4 octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Outcome<BearerToken> BearerToken::from_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Failure{"cannot read the token file " + path};
  // Anyone who could rewrite the token could let themselves in.
  if (st.st_mode & S_IWOTH) return Failure{"the token file " + path + " is writable by others"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{"cannot read the token file " + path};
  std::string token(std::istreambuf_iterator<char>(in), {});
  // One line end is dropped, "\n" or "\r\n", so "abc\r\n" becomes "abc"; any further line end
  // stays and is refused by the check below.
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) return Failure{"the token file " + path + " is empty"};
  for (const char c : token)
    if (c <= ' ' || c == 0x7f)
      return Failure{"the token in " + path +
                     " has blanks, line ends or control characters; it must be one word"};
  return from_text(token);
}

BearerToken BearerToken::from_text(const std::string& token) {
  BearerToken t;
  t.digest_ = sha256(token);
  return t;
}

bool BearerToken::admits(const std::string& authorization) const {
  const auto blank = authorization.find(' ');
  // Only the first blank separates the scheme from the token, so "Bearer  abc" still sends "abc"
  // once the blanks are trimmed.
  if (blank == std::string::npos || lower(authorization.substr(0, blank)) != "bearer") return false;
  const auto sent = sha256(trimmed(authorization.substr(blank + 1)));
  return CRYPTO_memcmp(sent.data(), digest_.data(), digest_.size()) == 0;
}

bool is_json_content_type(const std::string& content_type) {
  // Everything from the first semicolon on is ignored; with no semicolon find gives npos and
  // substr keeps the whole value.
  return lower(trimmed(content_type.substr(0, content_type.find(';')))) == "application/json";
}

}  // namespace dispatch
