/*
 * Builds the modem profiles that can be picked by name and answers the part of a command that
 * depends on the profile: the ranges the class and voice commands report, and which settings the
 * modem refuses. Each profile sets its identification lines, its families, whether it has voice
 * and its list of compressions, each with a number, a name, bits per sample and rates.
 * `profile_reply` is asked about each command and either adds information lines to `info` and
 * answers, refuses, or passes the command on to the common handling.
 */
#include "vmodem/profile.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vmodem {

namespace {

// Wraps a line in CR LF on both sides, as result lines are framed.
std::string framed(const std::string& text) { return "\r\n" + text + "\r\n"; }

const std::vector<int> kRates3 = {7200, 8000, 11025};
const std::vector<int> kRates2 = {7200, 8000};

// A "#" family modem of an older chipset that also takes the "+" commands.
Profile hash_legacy() {
  Profile p;
  p.name = "hash-legacy";
  p.ati = "2400";
  p.ati3 = "Hash-family voice modem 2.1";
  // This profile leaves `families` as the Profile default.
  p.compressions = {{1, "UNSIGNED PCM", 8, kRates3},
                    {129, "IMA ADPCM", 4, kRates3},
                    {130, "UNSIGNED PCM", 8, kRates3},
                    {140, "ADPCM", 2, kRates3},
                    {141, "ADPCM", 4, kRates3}};
  return p;
}

// A host-processed modem: the computer does the coding, the modem lists many.
Profile host_pcm() {
  Profile p;
  p.name = "host-pcm";
  p.ati = "56000";
  p.ati3 = "Host-processed voice modem 1.3";
  p.families = "+";
  p.compressions = {{1, "SIGNED PCM", 8, kRates2}, {128, "8-BIT LINEAR", 8, kRates2},
                    {129, "ADPCM", 4, kRates2},    {130, "UNSIGNED PCM", 8, kRates2},
                    {131, "ULAW", 8, kRates2},     {132, "ALAW", 8, kRates2},
                    {133, "LINEAR", 16, kRates2}};
  return p;
}

// A modem whose numbers from 128 up are the maker's own: 131 is mu-law here.
Profile vendor_linear() {
  Profile p;
  p.name = "vendor-linear";
  p.ati = "336";
  p.ati3 = "Linear voice modem 4.0";
  p.families = "+";
  p.compressions = {{128, "8-BIT LINEAR", 8, kRates3},
                    {129, "16-BIT LINEAR", 16, kRates3},
                    {130, "8-BIT ALAW", 8, kRates3},
                    {131, "8-BIT ULAW", 8, kRates3},
                    {132, "IMA ADPCM", 4, kRates3}};
  return p;
}

// A data and fax modem without voice.
Profile data_only() {
  Profile p;
  p.name = "data-only";
  p.ati = "33600";
  p.ati3 = "Data-only modem 33.6";
  p.families = "+";
  p.voice = false;
  return p;
}

}  // namespace

Profile default_profile() {
  Profile p;
  p.compressions = {{128, "8-BIT LINEAR", 8, kRates3},
                    {130, "8-BIT ALAW", 8, {8000}},
                    {131, "8-BIT ULAW", 8, {8000}}};
  // Any +VSM value is accepted, whatever the list holds.
  p.any_compression = true;
  return p;
}

namespace {

// A set gives ascending values without duplicates: {8000, 7200, 8000} joins as "7200,8000".
std::string joined(const std::set<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// For {128, "8-BIT LINEAR", 8, {7200, 8000}} this gives 128,"8-BIT
// LINEAR",8,0,(7200,8000),(0),(0).
std::string list_line(const Compression& c) {
  std::string rates;
  for (int r : c.rates) rates += (rates.empty() ? "" : ",") + std::to_string(r);
  return std::to_string(c.number) + ",\"" + c.name + "\"," + std::to_string(c.bits) + ",0,(" +
         rates + "),(0),(0)";
}

// A decimal number of the whole text; -1 when it is not one.
int number_of(const std::string& s) {
  // At most six digits, so the value (at most 999999) fits an int.
  if (s.empty() || s.size() > 6) return -1;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Every command whose name starts with V, such as VSM, VSR and VBS, counts as voice.
bool is_voice_command(const std::string& name) { return !name.empty() && name[0] == 'V'; }

}  // namespace

bool find_profile(const std::string& name, Profile& out) {
  // `out` is left untouched when the name is unknown.
  if (name == "default")
    out = default_profile();
  else if (name == "hash-legacy")
    out = hash_legacy();
  else if (name == "host-pcm")
    out = host_pcm();
  else if (name == "vendor-linear")
    out = vendor_linear();
  else if (name == "data-only")
    out = data_only();
  else
    return false;
  return true;
}

std::vector<std::string> profile_names() {
  return {"default", "hash-legacy", "host-pcm", "vendor-linear", "data-only"};
}

// The value reads "number[,rate[,...]]": on host-pcm "130,8000" passes and "130,11025" fails, and
// "130" or "130," keeps the rate. A number that does not parse becomes -1 and matches no entry.
bool accepts_compression(const Profile& profile, const std::string& value) {
  if (profile.any_compression) return true;
  const size_t comma = value.find(',');
  const int number = number_of(value.substr(0, comma));
  const auto it = std::find_if(profile.compressions.begin(), profile.compressions.end(),
                               [&](const Compression& c) { return c.number == number; });
  if (it == profile.compressions.end()) return false;
  if (comma == std::string::npos) return true;
  const std::string rest = value.substr(comma + 1);
  const std::string rate_text = rest.substr(0, rest.find(','));
  if (rate_text.empty()) return true;  // the rate left as it is
  const int rate = number_of(rate_text);
  return std::find(it->rates.begin(), it->rates.end(), rate) != it->rates.end();
}

ProfileReply profile_reply(const Profile& profile, const AtCommand& c, std::string& info) {
  // +FCLASS and #CLS are handled alike, whatever the profile's families.
  const bool is_class =
      (c.prefix == '+' && c.name == "FCLASS") || (c.prefix == '#' && c.name == "CLS");
  if (is_class) {
    if (c.range) {
      // Without voice, class 8 is left out of the range.
      info += framed(profile.voice ? "0,1,2,8" : "0,1,2");
      return ProfileReply::answered;
    }
    // Of class settings, only 8 on a modem without voice is refused; every other value passes.
    if (!c.query && c.value == "8" && !profile.voice) return ProfileReply::refused;
    return ProfileReply::pass;
  }
  if (!is_voice_command(c.name)) return ProfileReply::pass;
  // A modem without voice refuses every V command, ranges included.
  if (!profile.voice) return ProfileReply::refused;
  if (c.range && c.name == "VSM") {
    // One information line for each compression, in the profile's order.
    for (const Compression& k : profile.compressions) info += framed(list_line(k));
    return ProfileReply::answered;
  }
  if (c.range && c.name == "VSR") {
    std::set<int> rates;
    for (const Compression& k : profile.compressions) rates.insert(k.rates.begin(), k.rates.end());
    info += framed(joined(rates));
    return ProfileReply::answered;
  }
  if (c.range && c.name == "VBS") {
    std::set<int> bits;
    for (const Compression& k : profile.compressions) bits.insert(k.bits);
    info += framed(joined(bits));
    return ProfileReply::answered;
  }
  if (c.name == "VSM" && !c.query && !accepts_compression(profile, c.value))
    return ProfileReply::refused;
  // A VBS setting or query is answered with nothing added, whatever its value.
  if (c.name == "VBS") return ProfileReply::answered;  // bits follow from the compression
  return ProfileReply::pass;
}

}  // namespace vmodem
