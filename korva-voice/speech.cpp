#include "korva-voice/speech.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <stdexcept>

namespace kv {

namespace {

std::vector<float>* g_sink = nullptr;

int collect(short* wav, int count, espeak_EVENT*) {
  if (wav && g_sink)
    for (int i = 0; i < count; ++i) g_sink->push_back(static_cast<float>(wav[i]) / 32768.0f);
  return 0;
}

// The synthesiser is one per process; its rate is read once.
int synth_rate() {
  static int rate = [] {
    const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (r > 0) espeak_SetSynthCallback(collect);
    return r;
  }();
  return rate;
}

}  // namespace

Audio speak(const std::string& text, const std::string& voice) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const int rate = synth_rate();
  if (rate <= 0) throw std::runtime_error("the speech synthesiser cannot start");
  if (espeak_SetVoiceByName(voice.empty() ? "en" : voice.c_str()) != EE_OK)
    throw std::runtime_error("unknown voice " + voice);
  Audio audio;
  audio.rate = rate;
  g_sink = &audio.samples;
  const espeak_ERROR err = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                        espeakCHARS_UTF8, nullptr, nullptr);
  espeak_Synchronize();
  g_sink = nullptr;
  if (err != EE_OK) throw std::runtime_error("the speech synthesiser failed");
  return audio;
}

}  // namespace kv
