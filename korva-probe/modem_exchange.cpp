/*
 * Sends one AT command and reads reply lines until a final OK or ERROR, or until one deadline
 * shared by the write and the reads runs out. Each ending maps to a ReplyKind: interrupt, port
 * failure, a short write, silence or garble. Lines that echo the command are dropped; they are
 * compared after removing spaces and folding case.
 */
#include "korva-probe/modem_exchange.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/clock.h"
#include "platform/interrupt.h"
#include "platform/serial_port.h"

namespace probe {

namespace {

constexpr size_t kMaxReplyBytes = 64 * 1024;  // a flood ends the wait
constexpr size_t kMaxLine = 512;

std::string squeezed_upper(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Reply ModemExchange::command(const std::string& command, int timeout_ms) {
  Reply reply;
  // An interrupt that has already come stops the exchange before anything is written.
  if (watch_.wakes_waits()) {
    reply.kind = ReplyKind::stopped;
    return reply;
  }
  // The write and the wait share the time, so that a command never takes longer.
  const int64_t end = platform::monotonic_ms() + timeout_ms;
  const std::string text = command + "\r";
  const platform::PortResult w = port_.write(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size(), std::min(timeout_ms, 2000));
  if (w.woken) {
    reply.kind = ReplyKind::stopped;
    return reply;
  }
  if (w.failed) {
    reply.kind = ReplyKind::failed;
    return reply;
  }
  // A partial write within the time counts as stuck.
  if (w.count < text.size()) {
    reply.kind = ReplyKind::stuck;
    return reply;
  }
  const std::string echo = squeezed_upper(command);
  std::string line;
  for (;;) {
    const int64_t left = end - platform::monotonic_ms();
    // The byte cap ends the wait even before the deadline.
    if (left <= 0 || reply.bytes > kMaxReplyBytes) break;
    uint8_t buf[256];
    const platform::PortResult r = port_.read(buf, sizeof buf, static_cast<int>(left));
    if (r.woken) {
      reply.kind = ReplyKind::stopped;
      return reply;
    }
    if (r.failed) {
      reply.kind = ReplyKind::failed;
      return reply;
    }
    reply.bytes += r.count;
    for (size_t i = 0; i < r.count; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c != '\r' && c != '\n') {
        // Characters past 512 are dropped, but the line goes on until a line break.
        if (line.size() < kMaxLine) line += c;
        continue;
      }
      // A CR LF pair leaves an empty line between the two, which is skipped.
      if (line.empty()) continue;
      // The match is exact, so "ok" or " OK" is kept as an information line.
      if (line == "OK" || line == "ERROR") {
        reply.kind = line == "OK" ? ReplyKind::ok : ReplyKind::error;
        return reply;
      }
      // "at + vsm=?" and "AT+VSM=?" both squeeze to "AT+VSM=?", so such an echo is dropped.
      if (squeezed_upper(line) != echo) reply.lines.push_back(line);
      line.clear();
    }
  }
  // A partial line is discarded; lines already collected stay in the reply.
  reply.kind = reply.bytes == 0 ? ReplyKind::silent : ReplyKind::garbled;
  return reply;
}

}  // namespace probe
