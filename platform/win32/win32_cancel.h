#pragma once

namespace platform {

class InterruptWatch;

// A port call that may block inside the system for its whole time-out. While
// it runs, a stop requested through `watch` on another thread cancels it
// (CancelSynchronousIo). A call begun while waits are shielded is left alone:
// the interrupt path itself needs it to finish.
class CancellableCall {
 public:
  explicit CancellableCall(InterruptWatch* watch);
  ~CancellableCall();
  CancellableCall(const CancellableCall&) = delete;
  CancellableCall& operator=(const CancellableCall&) = delete;

  // A stop came before the call began: the caller must not start it.
  bool stopped() const { return stopped_; }

 private:
  bool registered_ = false;
  bool stopped_ = false;
};

// Cancels the call registered for `watch` by another thread, again and again
// until it has returned: a cancel that lands just before the call enters the
// system finds nothing to cancel. Returns at once when no such call runs.
void cancel_blocked_call(InterruptWatch* watch);

}  // namespace platform
