#pragma once
// KORVA's parameters file: eleven lines, in order.
#include <string>

namespace testkit {

// The defaults make an alert call without verify mode, security code or
// follow-up messages.
struct Params {
  std::string call_timeout = "60";
  std::string local_rounds = "1";
  std::string verify = "NO";  // "YES" followed by the prompt prefix turns verify mode on
  std::string play_budget = "3";
  std::string line5 = "-";
  std::string no_star = "NO_STAR=NO";
  std::string compression = "STANDARD";
  std::string security_code = "NOCODE*";
  std::string line9 = "-";
  std::string entry_messages = "-IF=NO";
  std::string tone = "TONE=NO";

  // The file's text; each line ends with "\n".
  std::string text() const {
    std::string s;
    for (const std::string* line :
         {&call_timeout, &local_rounds, &verify, &play_budget, &line5, &no_star, &compression,
          &security_code, &line9, &entry_messages, &tone})
      s += *line + "\n";
    return s;
  }
};

}  // namespace testkit
