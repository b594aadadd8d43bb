/*
 * Bounds what one alert may ask for beyond its basic shape: how many numbers and rounds, whether a
 * message file fits KORVA's buffer, and the size and character set of text to say. check_limits
 * runs the checks in a fixed order and returns the first failure with the value and the limit;
 * message_fits and printable_text do the two checks that look inside the bytes.
 */
#include "korva-dispatch/alert/alert_limits.h"

#include <string>

namespace dispatch {

bool message_fits(const std::string& bytes) {
  const bool has_terminator = !bytes.empty() && bytes.back() == '\x03';
  // Without a closing ETX two bytes are added: 499999 bytes then need 500001 and do not fit.
  return bytes.size() + (has_terminator ? 0 : 2) <= kKorvaMessageCapacity;
}

bool printable_text(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Tab, CR and LF are refused along with the other ASCII controls and DEL.
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    // The length of the sequence and the smallest code point it may carry,
    // so that overlong forms are refused too.
    size_t length = 0;
    uint32_t cp = 0, min = 0;
    // The lead byte gives the length; a stray continuation byte or a lead of 0xf8 or more is
    // refused.
    if ((c & 0xe0) == 0xc0) {
      length = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29, which is 0xE9.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // C0 80 decodes to 0, below 0x80, so this overlong form is refused; so are surrogates and
    // values past 0x10FFFF.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    // C1 controls and the line and paragraph separators are not text to say.
    if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) return false;
    i += length;
  }
  return true;
}

Outcome<void> check_limits(const NewAlert& alert, const AlertLimits& limits) {
  if (alert.calls.size() > limits.max_numbers)
    return Failure{"too many numbers: " + std::to_string(alert.calls.size()) + " (at most " +
                   std::to_string(limits.max_numbers) + ")"};
  if (alert.rounds > limits.max_rounds)
    return Failure{"too many rounds: " + std::to_string(alert.rounds) + " (at most " +
                   std::to_string(limits.max_rounds) + ")"};
  if (alert.message && !message_fits(*alert.message))
    return Failure{"the message is too long for KORVA: " + std::to_string(alert.message->size()) +
                   " bytes (at most " + std::to_string(kKorvaMessageCapacity) +
                   " with its closing DLE ETX)"};
  // The limit is in bytes, so text of multibyte characters reaches it sooner.
  if (alert.say && alert.say->size() > limits.max_say)
    return Failure{"the text to say is too long: " + std::to_string(alert.say->size()) +
                   " bytes (at most " + std::to_string(limits.max_say) + ")"};
  if (alert.say && !printable_text(*alert.say))
    return Failure{"the text to say must be printable UTF-8 text (no control characters)"};
  return {};
}

}  // namespace dispatch
