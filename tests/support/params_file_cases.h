#pragma once
// Parameters files with LF and with CR LF line ends, and the lines every
// platform must read from them. Shared by KORVA's and korva-probe's Linux tests
// and the Windows tests run under Wine, so that every reader is held to the
// same rows.
#include <ostream>
#include <string>
#include <vector>

namespace params_cases {

struct Case {
  const char* name;
  std::string file;                // the bytes of the file
  std::vector<std::string> lines;  // the eleven lines read from it
};

// Test output names the row, not its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A file whose line 5 is `line5`, every line ended by `end`.
inline std::string file_with_line5(const std::string& line5, const std::string& end) {
  std::string text;
  for (const char* line : {"30", "1", "NO", "5"}) text += line + end;
  text += line5 + end;
  for (const char* line : {"NO_STAR=YES", "131", "NOCODE*", "-", "-IF=NO", "TONE=NO"})
    text += line + end;
  return text;
}

// What a file of file_with_line5 reads as when line 5 comes through whole.
inline std::vector<std::string> lines_with_line5(const std::string& line5) {
  return {"30", "1", "NO", "5", line5, "NO_STAR=YES", "131", "NOCODE*", "-", "-IF=NO", "TONE=NO"};
}

// Line 5 is longer than a read: its 79th character is the last of the read
// and dropped, the line end makes an empty line 6, and every later line moves
// down one, the last one falling off.
inline std::vector<std::string> lines_split_after_line5(const std::string& line5) {
  return {"30",  "1",       "NO", "5",     line5.substr(0, 78), "", "NO_STAR=YES",
          "131", "NOCODE*", "-",  "-IF=NO"};
}

inline std::vector<Case> cases() {
  const std::string v77(77, 'x'), v78(78, 'x'), v79(79, 'x');
  return {
      {"Visible77Lf", file_with_line5(v77, "\n"), lines_with_line5(v77)},
      {"Visible77CrLf", file_with_line5(v77, "\r\n"), lines_with_line5(v77)},
      {"Visible78Lf", file_with_line5(v78, "\n"), lines_with_line5(v78)},
      {"Visible78CrLf", file_with_line5(v78, "\r\n"), lines_with_line5(v78)},
      {"Visible79Lf", file_with_line5(v79, "\n"), lines_split_after_line5(v79)},
      {"Visible79CrLf", file_with_line5(v79, "\r\n"), lines_split_after_line5(v79)},
      // A CR elsewhere is a character of the line.
      {"CrInTheMiddle", file_with_line5("ab\rcd", "\r\n"), lines_with_line5("ab\rcd")},
      {"CrCrLf", file_with_line5("ab\r", "\r\n"), lines_with_line5("ab")},
      // The last line without an LF: its CR is its last character, dropped as such.
      {"FinalLineCrAlone",
       "30\r\n1\r\nNO\r\n5\r\nab\r\nNO_STAR=YES\r\n131\r\nNOCODE*\r\n-\r\n-IF=NO\r\nTONE=YES\r",
       {"30", "1", "NO", "5", "ab", "NO_STAR=YES", "131", "NOCODE*", "-", "-IF=NO", "TONE=YES"}},
      {"FinalLineWithoutEnd",
       "30\n1\nYESvoice/\n5\nx\nNO_STAR=NO\nSTANDARD\n1234\n-\n-IF=NO\nTONE=YES",
       {"30", "1", "YESvoice/", "5", "x", "NO_STAR=NO", "STANDARD", "1234", "-", "-IF=NO",
        "TONE=YE"}},
  };
}

}  // namespace params_cases
