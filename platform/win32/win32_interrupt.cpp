#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"
#include "platform/win32/win32_cancel.h"

namespace platform {

namespace {

// The watch of the running program; the console handler has no other way in.
std::atomic<InterruptWatch*> active_watch{nullptr};

// Runs on a thread of its own, started by the system for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  InterruptWatch* watch = active_watch.load();
  if (watch == nullptr) return FALSE;
  watch->on_signal();
  // Returning from a close event ends the process at once; the main flow ends
  // it instead, once the line is released (the system still bounds the wait).
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() { wake_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// The console handler may run for the life of the process; the event stays
// open once started, and is given back by a watch that never started.
InterruptWatch::~InterruptWatch() {
  InterruptWatch* self = this;
  active_watch.compare_exchange_strong(self, nullptr);
  if (!started_ && wake_event_ != nullptr) CloseHandle(wake_event_);
}

void InterruptWatch::request_stop() {
  bool expected = false;
  if (!stop_.compare_exchange_strong(expected, true)) return;  // later requests are ignored
  if (wake_event_ != nullptr) SetEvent(wake_event_);
  cancel_blocked_call(this);
}

void InterruptWatch::on_signal() {
  if (!held_.load()) {
    // Nothing is held yet: end the process here, touching no file.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), early_line_.data(),
              static_cast<DWORD>(early_line_.size()), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(early_code_));
  }
  request_stop();
}

void InterruptWatch::start(std::string early_line, int early_code) {
  if (started_) return;
  started_ = true;
  early_line_ = std::move(early_line);
  early_code_ = early_code;
  active_watch.store(this);
  // A parent may have started the program with Ctrl-C switched off; take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Windows has no broken-pipe signal: a write to a closed pipe just fails.
void ignore_broken_pipe() {}

}  // namespace platform
