/*
 * Turns a finished ProbeResult into a report for a person, a JSON object and the process exit
 * code. text_report writes the steps in order, marking failed ones and adding their fixes, then
 * lists the problems and ends on one closing line. That line is the reason when there is one,
 * otherwise a verdict chosen by whether problems remain. json_report builds its object by string
 * concatenation, passing every text value through the JSON helpers and writing advice and params
 * as null when absent.
 */
#include "korva-probe/probe_report.h"

#include "korva-probe/json_text.h"

namespace probe {

namespace {

// Continuation lines of a multi-line outcome, indented under the step.
std::string indented(const std::string& text) {
  std::string out;
  // Each newline becomes a newline plus four spaces, so "a\nb" turns into "a\n    b" and the later
  // lines of an outcome sit under the step name.
  for (char c : text) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
  return out;
}

// An unknown bit count is written as null, and so is an empty coding, so a reader gets null rather
// than an empty string.
std::string json_compressions(const FamilyOffer& offer) {
  std::string out = "[";
  for (size_t i = 0; i < offer.compressions.size(); ++i) {
    const Compression& c = offer.compressions[i];
    // A comma goes before every object but the first.
    out += (i ? "," : "");
    out += "{\"number\":" + std::to_string(c.number) + ",\"name\":" + json_string(c.name) +
           ",\"bits\":" + (c.bits ? std::to_string(*c.bits) : std::string("null")) +
           ",\"rates\":" + json_numbers(c.rates) + ",\"coding\":";
    const std::string coding = coding_of(c);
    out += coding.empty() ? "null" : json_string(coding);
    out += "}";
  }
  return out + "]";
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

int exit_code_of(const ProbeResult& r) {
  // The interrupted flag is checked before ok, so an interrupted probe exits with kExitInterrupted
  // whatever ok says.
  if (r.interrupted) return kExitInterrupted;
  return r.ok ? kExitOk : kExitCannot;
}

std::string text_report(const ProbeResult& r) {
  std::string out = "korva-probe " + r.device + " at " + std::to_string(r.baud) + " baud\n";
  for (const Step& s : r.steps) {
    out += s.name + ": " + (s.ok ? "" : "FAILED: ") + indented(s.outcome) + "\n";
    if (!s.fix.empty()) out += "  fix: " + s.fix + "\n";
  }
  for (const std::string& p : r.problems) out += "problem: " + p + "\n";
  // A reason takes the place of the verdict, so listed problems are followed by the reason rather
  // than the conditional verdict.
  if (!r.reason.empty()) return out + r.reason + "\n";
  return out + (r.problems.empty() ? "The modem can run KORVA.\n"
                                   : "The modem can run KORVA once the problems above are "
                                     "mended.\n");
}

std::string json_report(const ProbeResult& r) {
  std::vector<std::string> families;
  // Only families the modem took are listed, "+" before "#"; with neither taken the array is
  // empty.
  for (const FamilyOffer* offer : {&r.plus, &r.hash})
    if (offer->taken) families.push_back(family_sign(offer->family));
  std::string o = "{";
  o += "\"ok\":" + json_bool(r.ok);
  o += ",\"device\":" + json_string(r.device);
  o += ",\"path\":" + json_string(r.path);
  o += ",\"baud\":" + std::to_string(r.baud);
  o += ",\"families\":" + json_strings(families);
  // Both families' compression lists are written under "+" and "#" even when a family was not
  // taken.
  o += ",\"compressions\":{\"+\":" + json_compressions(r.plus) +
       ",\"#\":" + json_compressions(r.hash) + "}";
  o += ",\"hash_rates\":" + json_numbers(r.hash_rates);
  o += ",\"hash_bits\":" + json_numbers(r.hash_bits);
  o += ",\"identification\":{\"ati\":" + json_strings(r.ati) + ",\"ati3\":" + json_strings(r.ati3) +
       "}";
  if (r.advice) {
    const Advice& a = *r.advice;
    o += ",\"advice\":{\"speed_digit\":" + json_string(a.speed_digit) +
         ",\"family\":" + json_string(family_sign(a.family)) +
         ",\"baud\":" + std::to_string(a.baud) +
         ",\"argument_string\":" + json_string("0" + a.speed_digit + "0N-" + r.device) +
         ",\"compression\":" + json_string(a.compression_line) +
         ",\"coding\":" + json_string(a.coding) + ",\"rate\":" + std::to_string(a.rate) + "}";
  } else {
    o += ",\"advice\":null";
  }
  if (r.params) {
    o += ",\"params\":{\"path\":" + json_string(r.params->path) +
         ",\"readable\":" + json_bool(r.params->readable) +
         ",\"compression\":" + json_string(r.params->compression_line) + "}";
  } else {
    o += ",\"params\":null";
  }
  o += ",\"problems\":" + json_strings(r.problems);
  // The reason is written as a string even when it is empty.
  o += ",\"reason\":" + json_string(r.reason);
  o += ",\"interrupted\":" + json_bool(r.interrupted);
  o += ",\"steps\":[";
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const Step& s = r.steps[i];
    o += (i ? "," : "");
    o += "{\"step\":" + json_string(s.name) + ",\"ok\":" + json_bool(s.ok) +
         ",\"outcome\":" + json_string(s.outcome) + ",\"fix\":" + json_string(s.fix) + "}";
  }
  o += "]}";
  return o + "\n";
}

}  // namespace probe
