#pragma once
#include <string>
#include <string_view>

namespace platform {

// Standard output and error; every text reaches its stream at once, as bytes.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // A system error report: the message, ": ", the text of `errnum`, a line end.
  void sys_err(std::string_view message, int errnum);
};

class StdConsole final : public Console {
 public:
  void out(std::string_view text) override;
  void err(std::string_view text) override;
};

// Collects what was printed; for tests.
class StringConsole final : public Console {
 public:
  void out(std::string_view text) override { out_text += text; }
  void err(std::string_view text) override { err_text += text; }
  std::string out_text;
  std::string err_text;
};

}  // namespace platform
