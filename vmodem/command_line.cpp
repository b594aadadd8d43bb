/*
 * Runs one command line against the script, the profile and the CommandSettings it changes.
 * Commands run in order, and their information lines gather in info. The first refused command
 * discards that info and returns only ERROR. VTX, VRX, A and D return at once with their own kind,
 * so the commands after them on the line are not run. If every command passes, info is returned
 * with OK appended.
 */
#include "vmodem/command_line.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "vmodem/at_command.h"
#include "vmodem/profile.h"

namespace vmodem {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Extended commands the modem knows, in either family.
bool known_extended(const std::string& name) {
  static const char* const names[] = {"VLS", "VGT", "VRA",  "VRN", "VSM", "VTX",  "VRX",
                                      "VTS", "VSD", "VIP",  "VIT", "VSP", "VSS",  "VGR",
                                      "VBT", "VDR", "VDT",  "VNH", "VSR", "VCID", "GMI",
                                      "GMM", "GMR", "GCAP", "FLO", "IFC", "IPR"};
  // Plain linear search over the fixed name list.
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

LineOutcome result(const std::string& text) { return {LineOutcome::Kind::result, text}; }

}  // namespace

std::string framed(const std::string& word) { return "\r\n" + word + "\r\n"; }

bool contains_nocase(const std::string& hay, const std::string& needle) {
  // Both strings are lowered first, so the match ignores case.
  return lower(hay).find(lower(needle)) != std::string::npos;
}

LineOutcome run_command_line(const std::string& body, const Script& script, CommandSettings& st,
                             const std::function<void()>& off_hook) {
  using Kind = LineOutcome::Kind;
  std::vector<AtCommand> cmds;
  // A malformed line runs none of its commands, even those split before the fault.
  if (!split_commands(body, cmds)) return result(framed("ERROR"));
  std::string info;
  for (const AtCommand& c : cmds) {
    const std::string& v = c.value;
    if (c.prefix == '+' || c.prefix == '#') {
      // An extended command needs its prefix in both the script's family and the profile's
      // families; "+VSM" is refused when '+' is missing from either.
      if (script.family.find(c.prefix) == std::string::npos ||
          script.profile.families.find(c.prefix) == std::string::npos)
        return result(framed("ERROR"));
      // The profile has the first say: refused ends the line with ERROR, answered skips the
      // handling below, and any other reply falls through to it.
      const ProfileReply kind = profile_reply(script.profile, c, info);
      if (kind == ProfileReply::refused) return result(framed("ERROR"));
      if (kind == ProfileReply::answered) continue;
      if ((c.prefix == '+' && c.name == "FCLASS") || (c.prefix == '#' && c.name == "CLS")) {
        if (c.query) {
          info += framed(std::to_string(st.data_class));
          continue;
        }
        // Only classes 0, 1, 2 and 8 are taken, and the single digit becomes the data class.
        if (v != "0" && v != "1" && v != "2" && v != "8") return result(framed("ERROR"));
        st.data_class = v[0] - '0';
        continue;
      }
      if (!known_extended(c.name)) return result(framed("ERROR"));
      const bool voice_only = c.name == "VTX" || c.name == "VRX" || c.name == "VTS";
      // VTX, VRX and VTS are refused unless the data class is 8.
      if (voice_only && st.data_class != 8) return result(framed("ERROR"));
      if (c.name == "VLS" && !c.query) {
        // VLS with an empty value or 0 puts the line on hook; any other value calls off_hook.
        if (v.empty() || v == "0") {
          st.on_hook = true;
        } else {
          off_hook();
        }
      }
      // The info gathered so far comes before CONNECT, and the rest of the line is not run.
      if (c.name == "VTX" && !c.query) return {Kind::transmit, info + framed("CONNECT")};
      if (c.name == "VRX" && !c.query) return {Kind::receive, info + framed("CONNECT")};
      continue;
    }
    // '&' commands are accepted and change nothing.
    if (c.prefix == '&') continue;
    switch (c.name[0]) {
      case 'Z':
        // A modem that ignores its reset answers nothing and stays as it is.
        if (script.ignore_reset) return result("");
        // A reset turns echo on, sets data class 0 and puts the line on hook.
        st.echo = true;
        st.data_class = 0;
        st.on_hook = true;
        break;
      case 'E':
        // Echo stays on only for "E1"; "E0", a bare "E" or any other digit turns it off.
        st.echo = v == "1";
        break;
      case 'H':
        if (v.empty() || v == "0") {
          st.on_hook = true;
        } else {
          off_hook();
        }
        break;
      case 'I':
        if (v == "3") {
          // An empty model in the script means the profile's own answer.
          const std::string& model = script.model.empty() ? script.profile.ati3 : script.model;
          // A model of "ERROR" makes ATI3 fail with ERROR and drop the info gathered so far.
          if (model == "ERROR") return result(framed("ERROR"));
          info += framed(model);
        } else if ((v.empty() || v == "0") && !script.profile.ati.empty()) {
          info += framed(script.profile.ati);
        }
        break;
      case 'A':
        off_hook();
        // With an empty answer in the script nothing at all is sent, not even the info gathered so
        // far.
        return {Kind::answer, script.answer.empty() ? "" : info + framed(script.answer)};
      case 'D':
        // Dial returns only the info so far and adds no result word here.
        return {Kind::dial, info};
      case 'B':
      case 'L':
      case 'M':
      case 'N':
      case 'O':
      case 'P':
      case 'Q':
      case 'S':
      case 'T':
      case 'V':
      case 'W':
      case 'X':
      case 'Y':
        // These letters are accepted and change nothing.
        break;
      default:
        // Any other letter makes the whole line fail with ERROR.
        return result(framed("ERROR"));
    }
  }
  // For example, "ATI3" with a model of "Own model" gives "\r\nOwn model\r\n\r\nOK\r\n".
  return result(info + framed("OK"));
}

}  // namespace vmodem
