#pragma once
#include <atomic>
#include <string>

namespace platform {

// Takes the interrupt and termination signals on a thread of its own. The
// watcher only records the request and wakes the main flow; the main flow ends
// the run. Until `hold()` is called, nothing is held by the program, so the
// watcher itself prints `early_line` and ends the process with `early_code`.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Blocks the two signals (in this thread and every thread started later)
  // and starts the watcher thread. Call before any other thread exists. On
  // Windows it installs the console control handler, whose thread is the watcher.
  void start(std::string early_line, int early_code);
  // From now on a signal only requests a stop.
  void hold() { held_.store(true); }

  bool stop_requested() const { return stop_.load(); }
  // Records a stop and wakes every wait on `wake_handle()`; later calls do nothing.
  void request_stop();
  // While waiting is shielded (the interrupt path itself runs), waits ignore the wake-up.
  void shield_waits() { shielded_.store(true); }
  bool shielded() const { return shielded_.load(); }
  bool wakes_waits() const { return stop_.load() && !shielded_.load(); }
#ifdef _WIN32
  // A manual-reset event (a HANDLE) that is set once a stop is requested.
  void* wake_handle() const { return wake_event_; }
#else
  // A descriptor that becomes readable once a stop is requested.
  int wake_handle() const { return wake_read_; }
#endif

  void on_signal();  // called by the watcher thread

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> shielded_{false};
  std::string early_line_;
  int early_code_ = 0;
#ifdef _WIN32
  void* wake_event_ = nullptr;
#else
  int wake_read_ = -1;
  int wake_write_ = -1;
#endif
  bool started_ = false;
};

// Ignores SIGPIPE, so that a closed output pipe cannot end a run early.
void ignore_broken_pipe();

}  // namespace platform
