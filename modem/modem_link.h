#pragma once
#include <cstdint>
#include <string>

// The serial link and the modem dialogue of one run.
struct ModemLink {
  std::string io_buffer;    // the text of the next command (or DLE pair) to send
  uint8_t io_byte = 0;      // the byte of the last single-byte read
  uint32_t bytes_read = 0;  // 0 or 1 after a single-byte read
  uint32_t bytes_written = 0;
  int read_timeout_s = 2;

  std::string response_line;  // the last line (without CR/LF) or DLE event
  int response_timed_out = 0;
  int response_timeout_s = 15;
  int hangup_detected = 0;
  int call_progress = 0;

  std::string dialect;  // "+" or "#"; empty until bring-up chooses
  std::string vra_value;
  std::string vrn_value;
  std::string last_command;

  // Bytes received by the current wait, to end a wait flooded without its line.
  int64_t wait_bytes = 0;
  bool wait_bounded = false;

  // What is running on the line, so that a stop can end it cleanly.
  bool transmit_running = false;
  bool tx_pair_open = false;  // the bytes sent so far end with the first DLE of a pair
  bool receive_running = false;
};

struct RunContext;

constexpr int kWaitingReadMs = 2000;
constexpr int kPollingReadMs = 1;
constexpr int kWriteTimeoutMs = 2000;
constexpr int64_t kWaitByteLimit = 64 * 1024;
constexpr size_t kResponseLineCapacity = 255;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t ETX = 0x03;

// Serial port operations.
int open_port(RunContext& ctx);
void close_port(RunContext& ctx);
void configure_port(RunContext& ctx);
void read_byte_wait(RunContext& ctx);
// `timeout_ms` 1 is the design's polling read; 0 looks without waiting.
void read_byte_poll(RunContext& ctx, int timeout_ms = kPollingReadMs);
void send_io_buffer(RunContext& ctx);
// Puts a command text into io_buffer and sends it.
void send_command(RunContext& ctx, const std::string& text);
// Echoes a received byte or key code to the console when tracing (a NUL prints nothing).
void trace_received(RunContext& ctx, uint8_t byte);
// The DLE event code says that the far end has gone.
bool is_disconnect_code(const RunContext& ctx, uint8_t code);
// Writes `len` bytes of voice data; sets bytes_written.
void send_voice(RunContext& ctx, const uint8_t* data, size_t len);
void pause_seconds(RunContext& ctx, int seconds);
// Reads up to `max` bytes, waiting at most 2000 ms for the first; returns the count.
size_t read_chunk(RunContext& ctx, uint8_t* buf, size_t max);
// Ends the flow at once when a stop was requested (the entry runs the interrupt path).
void check_stop(RunContext& ctx);

// Response reader and waits.
void read_response(RunContext& ctx);
void wait_ok(RunContext& ctx);
void wait_ring(RunContext& ctx);
void wait_connect(RunContext& ctx);
void wait_call_progress(RunContext& ctx);

// Bring-up.
int bring_up_modem(RunContext& ctx);

// Voice commands.
void setup_voice_line(RunContext& ctx);
void set_compression(RunContext& ctx);
void start_voice_transmit(RunContext& ctx);
void start_voice_receive(RunContext& ctx);
void send_tone(RunContext& ctx);
// Sends DLE ETX to end a running transmission, completing an open DLE pair first.
void end_transmission(RunContext& ctx);
void release_line(RunContext& ctx);
