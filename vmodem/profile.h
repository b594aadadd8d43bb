#pragma once
#include <string>
#include <vector>

#include "vmodem/at_command.h"

namespace vmodem {

// One compression a modem lists: its number, its own name for it, bits per
// sample and the sampling rates it takes.
struct Compression {
  int number = 0;
  std::string name;
  int bits = 8;
  std::vector<int> rates;
};

// The kind of modem the virtual modem plays: how it identifies itself, which
// voice classes it takes and which compressions it lists and accepts.
struct Profile {
  std::string name = "default";
  std::string ati = "Virtual voice modem";       // answer to ATI (ATI0)
  std::string ati3 = "Virtual voice modem 1.0";  // answer to ATI3
  std::string families = "+#";                   // prefixes of the extended commands it knows
  bool voice = true;                             // takes the voice class 8
  std::vector<Compression> compressions;
  bool any_compression = false;  // accepts values it does not list
};

// The modem as it always was: both families, every compression value accepted.
Profile default_profile();
// The profiles by name: default, hash-legacy, host-pcm, vendor-linear, data-only.
// Returns false for an unknown name.
bool find_profile(const std::string& name, Profile& out);
std::vector<std::string> profile_names();

// What the profile makes of one extended command.
enum class ProfileReply {
  pass,      // not the profile's business: the modem goes on as usual
  answered,  // `info` got the answer lines; the command has no further effect
  refused,   // the modem answers ERROR
};

// Decides the commands that depend on the modem's kind: the voice class, the
// compression and the "=?" lists. Answer lines go to `info`, each framed by CR LF.
ProfileReply profile_reply(const Profile& profile, const AtCommand& command, std::string& info);

// The value of a compression command ("128", "128,8000", "1,7200,0,0") names
// a compression the profile lists, at a rate it takes when one is given.
bool accepts_compression(const Profile& profile, const std::string& value);

}  // namespace vmodem
