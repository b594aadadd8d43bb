/*
 * Speaks text through espeak-ng, which is loaded at run time with dlopen. synth() resolves the
 * library's functions once, starts it in synchronous mode and installs collect as its callback.
 * speak() sets the voice and points the shared g_sink at the result's samples while synthesis
 * runs, then clears it. A mutex serialises calls because g_sink and the library's state are
 * shared.
 */
#include "korva-voice/speech.h"

#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <stdexcept>

namespace kv {

namespace {

// The synthesiser library, with the sound system it pulls in, is loaded only
// when text is spoken: the other commands start as fast as the audio tools.
struct Synth {
  decltype(&espeak_Initialize) initialize = nullptr;
  decltype(&espeak_SetSynthCallback) set_callback = nullptr;
  decltype(&espeak_SetVoiceByName) set_voice = nullptr;
  decltype(&espeak_Synth) synth = nullptr;
  decltype(&espeak_Synchronize) synchronize = nullptr;
  int rate = 0;
};

// Non-null only inside speak, while its lock is held.
std::vector<float>* g_sink = nullptr;

// Scales 16-bit samples into [-1, 1), e.g. -32768 becomes -1.0. Returning 0 tells espeak to go on
// synthesising.
int collect(short* wav, int count, espeak_EVENT*) {
  if (wav && g_sink)
    for (int i = 0; i < count; ++i) g_sink->push_back(static_cast<float>(wav[i]) / 32768.0f);
  return 0;
}

template <typename F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// One synthesiser per process; its output rate is read from it once.
const Synth& synth() {
  static const Synth s = [] {
    Synth r;
    void* lib = dlopen("libespeak-ng.so.1", RTLD_NOW);
    // Any failure leaves rate at 0, which speak reports as a synthesiser that cannot start. The
    // static keeps that result, so the load is not tried again.
    if (!lib) return r;
    if (!bind(lib, "espeak_Initialize", r.initialize) ||
        !bind(lib, "espeak_SetSynthCallback", r.set_callback) ||
        !bind(lib, "espeak_SetVoiceByName", r.set_voice) || !bind(lib, "espeak_Synth", r.synth) ||
        !bind(lib, "espeak_Synchronize", r.synchronize))
      return r;
    // In synchronous mode espeak_Initialize returns the output sample rate, or -1 on error.
    r.rate = r.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (r.rate > 0) r.set_callback(collect);
    return r;
  }();
  return s;
}

}  // namespace

Audio speak(const std::string& text, const std::string& voice) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const Synth& s = synth();
  if (s.rate <= 0) throw std::runtime_error("the speech synthesiser cannot start");
  if (s.set_voice(voice.empty() ? "en" : voice.c_str()) != EE_OK)
    throw std::runtime_error("unknown voice " + voice);
  Audio audio;
  audio.rate = s.rate;
  g_sink = &audio.samples;
  // The size passed counts the terminating null of the C string.
  const espeak_ERROR err = s.synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                   espeakCHARS_UTF8, nullptr, nullptr);
  // Synthesis must be finished before g_sink is cleared, or late callbacks would find no sink.
  s.synchronize();
  g_sink = nullptr;
  if (err != EE_OK) throw std::runtime_error("the speech synthesiser failed");
  return audio;
}

}  // namespace kv
