#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vmodem/profile.h"

namespace vmodem {

// What the modem does with a command line as a whole.
enum class Answering {
  normal,  // echo (when on) and answer
  silent,  // neither echo nor answer: a modem that is off or unplugged
  error,   // echo (when on), then "ERROR" to every command, with no effect
};

// When a scripted event happens.
struct Trigger {
  enum class Kind { start, command, tx, rx };
  Kind kind = Kind::start;
  std::string text;   // command: substring of the command line, any case
  int index = 1;      // command: the Nth matching line; tx/rx: the Nth transmission/reception
  int64_t bytes = 0;  // tx: bytes absorbed; rx: bytes sent on the line
  int delay_ms = 0;   // after the trigger
};

// What a scripted event does.
struct Action {
  enum class Kind { keys, line, flood, vanish, silence };
  Kind kind = Kind::keys;
  std::string codes;          // keys: DLE event codes, one per key ('0'-'9', '*', '#', 'b', ...)
  int gap_ms = 0;             // keys: pause between two keys
  std::string text;           // line: a result line, framed by CR LF
  uint8_t flood_byte = 'A';   // flood: the byte repeated
  int64_t flood_count = 0;    // flood: bytes in all, 0 for no end
  bool recreate = false;      // vanish: a new pseudo-terminal appears under the same link
  int recreate_delay_ms = 0;  // vanish: how long the link is missing
};

struct Event {
  Trigger when;
  Action action;
};

// The far end of one voice reception: the caller's voice stream.
struct CallerStream {
  std::vector<uint8_t> pattern;  // data bytes, repeated; empty: 0, 1, ... 255
  char event = 0;                // end event code sent after `event_at` data bytes; 0: none
  int64_t event_at = 0;
  int64_t stop_after = -1;  // data bytes after which the stream stops; -1: never
  int rate = 0;             // data bytes per second; 0: as fast as the line takes them
};

struct Script {
  Answering answering = Answering::normal;
  bool echo_never = false;    // never echoes, whatever E1 says
  std::string family = "+#";  // extended command prefixes answered; others get ERROR
  std::string model = "";     // ATI3 answer, "" for the profile's; "ERROR" refuses ATI3
  bool ignore_reset = false;  // ATZ gets no answer and has no effect
  int reply_delay_ms = 0;     // before each final result
  int tx_rate = 0;            // voice data absorbed per second in transmit; 0: as fast as it comes
  // The kind of modem: identification, voice classes, compressions.
  Profile profile = default_profile();

  std::string answer = "VCON";  // result of ATA; "" answers nothing
  struct Dial {
    std::string result = "VCON";  // "" answers nothing
    int delay_ms = 0;             // before the first report
    int ringing = 0;              // RINGING lines before the result
    int ringing_gap_ms = 100;
  } dial;

  struct Ring {
    bool enabled = false;
    std::string after_command;  // rings only once a command containing this came; "" any
    int delay_ms = 2500;        // silence of the host, on hook, before the first RING
    int interval_ms = 1000;
    int count = 0;  // RING lines in all; 0 for no end
  } ring;

  std::map<int, CallerStream> receptions;  // by reception number, from 1
  std::vector<Event> events;
};

// Parses the line-based key=value format of README.md. On failure returns
// false and puts "line N: reason" into `error`.
bool parse_script(const std::string& text, Script& script, std::string& error);
bool load_script(const std::string& path, Script& script, std::string& error);

}  // namespace vmodem
