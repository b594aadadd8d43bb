/*
 * Turns what the modem offers in each voice family into settings for KORVA, and judges a
 * parameters file's compression line against them. make_advice tries the "+" offer, then the "#"
 * offer, and takes the first the modem accepted whose list has an 8-bit unsigned linear
 * compression, as found by linear_8bit. From that it derives the speed digit, the baud and the
 * "number,rate" line. judge_compression_line reads a line, such as one from read_compression_line,
 * as "number[,rate[,...]]" and looks the number up in the offer passed with the advice. It returns
 * at most one sentence, for the first problem it meets.
 */
#include "korva-probe/advice.h"

#include <algorithm>

#include "platform/params_file.h"

namespace probe {

namespace {

// The line of the parameters file that names the compression.
constexpr int kCompressionLine = 7;

bool lists_rate(const Compression& c, int rate) {
  return std::find(c.rates.begin(), c.rates.end(), rate) != c.rates.end();
}

// Returns a pointer into `list`, so the list must outlive the result.
const Compression* find_number(const std::vector<Compression>& list, int number) {
  for (const Compression& c : list)
    if (c.number == number) return &c;
  return nullptr;
}

// "ULAW, 8 bits" — what a compression is on this modem.
std::string described(const Compression& c) {
  std::string d = c.name.empty() ? "a compression without a name" : "\"" + c.name + "\"";
  if (c.bits) d += ", " + std::to_string(*c.bits) + "-bit";
  const std::string coding = coding_of(c);
  if (!coding.empty()) d += " (" + coding + ")";
  return d;
}

// A whole decimal number; nothing otherwise.
std::optional<int> number_of(const std::string& s) {
  // The six-digit cap keeps v below 1,000,000, so the int cannot overflow; a sign, a space or an
  // empty field gives nothing.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::pair<Compression, int>> linear_8bit(const std::vector<Compression>& list) {
  // The rate is the outer loop, so 8000 Hz in any entry beats 7200 Hz in an earlier one: with A
  // (u8 at 7200) and B (u8 at 7200 and 8000), the result is (B, 8000).
  for (int rate : {8000, 7200})
    for (const Compression& c : list)
      if (coding_of(c) == "u8" && lists_rate(c, rate)) return std::make_pair(c, rate);
  return std::nullopt;
}

std::optional<Advice> make_advice(const FamilyOffer& plus, const FamilyOffer& hash,
                                  int probe_baud) {
  // "+" is tried first, so it wins when the modem takes both families.
  for (const FamilyOffer* offer : {&plus, &hash}) {
    if (!offer->taken) continue;
    const auto linear = linear_8bit(offer->compressions);
    if (!linear) continue;
    Advice a;
    a.family = offer->family;
    if (a.family == Family::plus) {
      a.speed_digit = "2";
      a.baud = 115200;
    } else {
      // Only a probe at 38400 selects "1" and 38400; a probe at 19200 or 115200 selects "0" and
      // 19200.
      a.speed_digit = probe_baud == 38400 ? "1" : "0";
      a.baud = probe_baud == 38400 ? 38400 : 19200;
    }
    a.compression = linear->first;
    a.rate = linear->second;
    // For example, compression 1 at 8000 Hz gives "1,8000".
    a.compression_line = std::to_string(a.compression.number) + "," + std::to_string(a.rate);
    return a;
  }
  return std::nullopt;
}

std::vector<std::string> judge_compression_line(const std::string& line, const Advice& advice,
                                                const FamilyOffer& offer) {
  // This sentence ends every problem except a missing rate.
  const std::string fix = " Put " + advice.compression_line + " on line 7.";
  const std::string prefix = "The compression line \"" + line + "\"";
  std::string sent = line;
  // STANDARD ends the judgement at once in the "#" family; in "+" it is judged from here on as if
  // the line were "131".
  if (line == "STANDARD") {
    if (advice.family == Family::hash)
      return {prefix +
              " sends no compression command in the \"#\" family: the modem keeps "
              "its own default, which it does not tell, so the 8-bit linear prompts may "
              "play as noise." +
              fix};
    sent = "131";
  }
  const std::string head =
      line == "STANDARD" ? prefix + " becomes 131 in the \"+\" family" : prefix;
  // With no comma, npos makes the substr below take the whole line as the number.
  const size_t comma = sent.find(',');
  const std::optional<int> number = number_of(sent.substr(0, comma));
  // Text that is not a number, such as "abc", is treated like a number the modem does not list.
  const Compression* c = number ? find_number(offer.compressions, *number) : nullptr;
  if (c == nullptr)
    return {head +
            ", which this modem does not list: it answers ERROR and KORVA's bring-up "
            "fails (result $D$)." +
            fix};
  std::optional<int> rate;
  if (comma != std::string::npos) {
    const std::string rest = sent.substr(comma + 1);
    // Only the second field is a rate; later fields are never checked, and an empty rate, as in
    // "1,,x", leaves the rate unset.
    const std::string rate_text = rest.substr(0, rest.find(','));
    if (!rate_text.empty()) {
      rate = number_of(rate_text);
      // A rate that is not a number fails in the same way as a rate the compression does not list.
      if (!rate || !lists_rate(*c, *rate))
        return {head + " asks for a rate of " + rate_text + " Hz, which compression " +
                std::to_string(c->number) +
                " does not take on this modem: it answers ERROR "
                "and KORVA's bring-up fails (result $D$)." +
                fix};
    }
  }
  if (coding_of(*c) != "u8")
    return {head + ", which is " + described(*c) +
            " on this modem, never the prompts' 8-bit "
            "unsigned linear: prompts play as noise, and messages only play right when "
            "made in that coding." +
            fix};
  if (!rate)
    return {head + " leaves the rate to the modem; say it, as in " + advice.compression_line + "."};
  return {};
}

std::optional<std::string> read_compression_line(const std::string& path) {
  const auto lines = platform::read_params_file(path);
  if (!lines) return std::nullopt;
  return (*lines)[kCompressionLine - 1];
}

}  // namespace probe
