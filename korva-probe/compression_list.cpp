/*
 * Parses a modem's answers to "=?" queries. parse_compressions turns each line of a VSM answer
 * into Compression entries, parse_number_list collects the numbers of other answers, and coding_of
 * classifies a compression from its name and bits. Lines are split with fields, which respects
 * quotes and parentheses, so "(7200,8000)" stays one field. Numbers pass through whole_number,
 * which allows at most six digits. Rate text passes through numbers_in, which fills ranges with a
 * fixed set of common rates.
 */
#include "korva-probe/compression_list.h"

#include <algorithm>
#include <cctype>

namespace probe {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Splits at the commas outside quotes and parentheses.
std::vector<std::string> fields(const std::string& line) {
  // Starting with one empty field means an empty line gives one empty field, and a trailing comma
  // gives a final empty one.
  std::vector<std::string> out(1);
  bool quoted = false;
  int depth = 0;
  for (char c : line) {
    // Quote characters stay in the field; parse_compressions strips them later.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    // A stray ')' never drives the depth below zero. For example, `1,"A",8,0,(7200,8000)` gives
    // five fields, the last "(7200,8000)".
    if (!quoted && c == ')' && depth > 0) --depth;
    if (c == ',' && !quoted && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A whole decimal number of at most 6 digits.
std::optional<int> whole_number(const std::string& s) {
  const std::string t = trimmed(s);
  // The cap applies after trimming, so " 42 " gives 42 and "1234567" gives nothing.
  if (t.empty() || t.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

void add_unique(std::vector<int>& to, int v) {
  // Keeps first-seen order and drops repeats.
  if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
}

// The numbers of a text such as "(7200,8000)" or "7200-11025".
void numbers_in(const std::string& text, std::vector<int>& out) {
  static const int kCommonRates[] = {7200, 8000, 9600, 11025};
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // A run of more than six digits fails here and is skipped as a whole.
    const std::optional<int> a = whole_number(text.substr(i, j - i));
    // A range needs a digit right after the '-'. "7200-11025" gives 7200, 8000, 9600, 11025; when
    // the upper end fails, neither end is added.
    if (a && j + 1 < text.size() && text[j] == '-' &&
        std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
      size_t k = j + 1;
      while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
      if (const std::optional<int> b = whole_number(text.substr(j + 1, k - j - 1))) {
        add_unique(out, *a);
        for (int r : kCommonRates)
          if (r > *a && r < *b) add_unique(out, r);
        add_unique(out, *b);
      }
      i = k;
      continue;
    }
    if (a) add_unique(out, *a);
    i = j;
  }
}

// Bits per sample that a name states ("8-BIT LINEAR", "ULAW").
std::optional<int> bits_from_name(const std::string& name) {
  const std::string n = upper(name);
  if (has(n, "16-BIT") || has(n, "16 BIT")) return 16;
  // Any name containing "LAW", such as "ULAW" or "A-LAW", counts as 8 bits.
  if (has(n, "8-BIT") || has(n, "8 BIT") || has(n, "LAW")) return 8;
  return std::nullopt;
}

}  // namespace

std::vector<Compression> parse_compressions(const std::vector<std::string>& lines,
                                            const std::vector<int>& fallback_rates) {
  std::vector<Compression> out;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields(line);
    // Standard form means the second field, trimmed, is at least two characters long and starts
    // with a quote.
    const bool standard_form =
        f.size() >= 2 && trimmed(f[1]).size() >= 2 && trimmed(f[1])[0] == '"';
    if (!standard_form) {
      // Bare numbers: "1,129,130" or one per line.
      std::vector<int> numbers;
      // Every field must be a number or the whole line yields nothing: "1,129,130" gives three
      // entries with no name or bits and the fallback rates, while "OK" gives none.
      for (const std::string& x : f) {
        const std::optional<int> n = whole_number(x);
        if (!n) {
          numbers.clear();
          break;
        }
        numbers.push_back(*n);
      }
      for (int n : numbers) out.push_back({n, "", std::nullopt, fallback_rates});
      continue;
    }
    const std::optional<int> number = whole_number(f[0]);
    // A standard-form line whose first field is not a number is dropped.
    if (!number) continue;
    Compression c;
    c.number = *number;
    const std::string quoted = trimmed(f[1]);
    // Strips the opening quote, and the closing one when present: both "\"ULAW\"" and "\"ULAW"
    // give ULAW.
    c.name = quoted.substr(1, quoted.size() - (quoted.back() == '"' ? 2 : 1));
    // Bits come from the third field, else from the name; the fourth field is skipped, and the
    // fifth holds the rates.
    if (f.size() >= 3) c.bits = whole_number(f[2]);
    if (!c.bits) c.bits = bits_from_name(c.name);
    if (f.size() >= 5) numbers_in(f[4], c.rates);
    if (c.rates.empty()) c.rates = fallback_rates;
    out.push_back(c);
  }
  return out;
}

std::vector<int> parse_number_list(const std::vector<std::string>& lines) {
  std::vector<int> out;
  // All lines share `out`, so a number repeated across lines appears once.
  for (const std::string& line : lines) numbers_in(line, out);
  return out;
}

std::string coding_of(const Compression& c) {
  const std::string n = upper(c.name);
  // Compressed codings are rejected first, so a name such as "ADPCM LINEAR" gives "".
  if (has(n, "ADPCM") || has(n, "GSM") || has(n, "CELP")) return "";
  if (has(n, "ULAW") || has(n, "U-LAW") || has(n, "MU-LAW") || has(n, "MULAW")) return "ulaw";
  if (has(n, "ALAW") || has(n, "A-LAW")) return "alaw";
  const bool linear = has(n, "LINEAR") || has(n, "PCM");
  if (!linear || !c.bits) return "";
  // A name that says "signed" without "unsigned" is two's complement; plain
  // 8-bit linear is offset binary, as the prompts are.
  const bool is_signed = has(n, "SIGNED") && !has(n, "UNSIGNED");
  // At 8 bits a "SIGNED" name gives s8, an "UNSIGNED" or "LINEAR" name gives u8, and a name with
  // only "PCM" gives "": "8-BIT LINEAR" with 8 bits gives u8.
  if (*c.bits == 8) return is_signed ? "s8" : (has(n, "UNSIGNED") || has(n, "LINEAR") ? "u8" : "");
  if (*c.bits == 16 && !has(n, "UNSIGNED")) return "s16le";
  return "";
}

}  // namespace probe
