/*
 * Keeps pending call outcomes as a file of JSON lines, one object per attempt. write_journal
 * rewrites the whole list each time and deletes the file when the list is empty. read_journal
 * rebuilds the list, dropping any line that does not parse or lacks a required field.
 */
#include "korva-dispatch/worker/journal.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "korva-dispatch/base/durable_file.h"

namespace dispatch {
namespace {

nlohmann::json optional_json(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}
// Null in the file stands for an absent optional; any non-string value also reads back as absent.
std::optional<std::string> optional_text(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string journal_path(const std::string& modem_dir) {
  return modem_dir + "/korva-dispatch.journal";
}

std::vector<PendingOutcome> read_journal(const std::string& path) {
  std::vector<PendingOutcome> pending;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    // Lines that are not JSON objects or lack attempt are skipped. A missing end_ms, or a mistyped
    // attempt or field, throws, and the catch drops only that line.
    if (j.is_discarded() || !j.is_object() || !j.contains("attempt")) continue;
    try {
      PendingOutcome p;
      p.attempt_id = j.at("attempt").get<int64_t>();
      p.end.end_ms = j.at("end_ms").get<int64_t>();
      p.end.marker = optional_text(j.value("marker", nlohmann::json()));
      // exit_code is kept only when it is a number, so the null written for no exit code reads
      // back as none.
      if (j.contains("exit_code") && j["exit_code"].is_number())
        p.end.exit_code = j["exit_code"].get<int64_t>();
      p.end.acknowledged = j.value("acknowledged", false);
      p.end.trouble = optional_text(j.value("trouble", nlohmann::json()));
      p.end.retry_ms = j.value("retry_ms", int64_t{0});
      p.end.ended_by = optional_text(j.value("ended_by", nlohmann::json()));
      p.end.next_at_once = j.value("next_at_once", false);
      pending.push_back(p);
    } catch (const nlohmann::json::exception&) {
    }
  }
  return pending;
}

Outcome<void> write_journal(const std::string& path, const std::vector<PendingOutcome>& pending) {
  if (pending.empty()) {
    // A failed remove is only an error when the file is still there, so removing a journal that
    // never existed succeeds.
    if (std::remove(path.c_str()) != 0 && access(path.c_str(), F_OK) == 0)
      return Failure{"cannot remove " + path};
    return {};
  }
  std::string text;
  for (const PendingOutcome& p : pending)
    text += nlohmann::json{{"attempt", p.attempt_id},
                           {"end_ms", p.end.end_ms},
                           {"marker", optional_json(p.end.marker)},
                           {"exit_code", p.end.exit_code ? nlohmann::json(*p.end.exit_code)
                                                         : nlohmann::json(nullptr)},
                           {"acknowledged", p.end.acknowledged},
                           {"trouble", optional_json(p.end.trouble)},
                           {"retry_ms", p.end.retry_ms},
                           {"ended_by", optional_json(p.end.ended_by)},
                           {"next_at_once", p.end.next_at_once}}
                .dump() +
            "\n";
  // Asks for mode 0600, so only the owner can read or write the file.
  return write_durably(path, text, 0600);
}

}  // namespace dispatch
