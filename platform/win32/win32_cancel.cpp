#include "platform/win32/win32_cancel.h"

#include <windows.h>

#include <mutex>

#include "platform/interrupt.h"

namespace platform {

namespace {

// The program makes its port calls on one thread, so one slot is enough.
struct Slot {
  std::mutex mutex;
  InterruptWatch* watch = nullptr;
  DWORD thread_id = 0;
  HANDLE thread = nullptr;
};

Slot& slot() {
  static Slot s;
  return s;
}

// Cancelling needs a real handle with terminate access; one per thread, kept.
HANDLE this_thread() {
  thread_local const HANDLE handle = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  return handle;
}

}  // namespace

CancellableCall::CancellableCall(InterruptWatch* watch) {
  if (watch == nullptr || watch->shielded()) return;
  Slot& s = slot();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.watch = watch;
    s.thread_id = GetCurrentThreadId();
    s.thread = this_thread();
  }
  registered_ = true;
  // Checked only after registering: a stop after this point finds the call.
  stopped_ = watch->wakes_waits();
}

CancellableCall::~CancellableCall() {
  if (!registered_) return;
  Slot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.watch = nullptr;
  s.thread = nullptr;
}

void cancel_blocked_call(InterruptWatch* watch) {
  Slot& s = slot();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.watch != watch || s.thread == nullptr || s.thread_id == GetCurrentThreadId()) return;
      CancelSynchronousIo(s.thread);
    }
    Sleep(1);
  }
}

}  // namespace platform
