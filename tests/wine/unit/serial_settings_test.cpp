// The naming, line-setting and time-out rules of the Windows serial port:
// they decide whether a port opens at all and whether voice data passes intact.
#include <gtest/gtest.h>

#include "platform/win32/win32_serial_port.h"

namespace {

using platform::Win32SerialPort;

TEST(Win32DevicePath, EveryNameGoesThroughTheDeviceNamespaceOnce) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "\\\\.\\COM1"},
      {"COM12", "\\\\.\\COM12"},  // opens no other way
      {"com3", "\\\\.\\com3"},
      {"MODEM1", "\\\\.\\MODEM1"},
      {"COM", "\\\\.\\COM"},  // a plain file of that name must not open
      {"COMX", "\\\\.\\COMX"},
      {"\\\\.\\COM12", "\\\\.\\COM12"},
      {"\\\\?\\COM12", "\\\\?\\COM12"},
      {"//./COM12", "//./COM12"},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32SerialPort::device_path(c.name), c.path) << c.name;
}

// Every flag that can swallow, replace or stop binary data switched on, and
// values that must survive the settings.
DCB hostile_settings() {
  DCB d{};
  d.DCBlength = sizeof d;
  d.BaudRate = 300;
  d.ByteSize = 7;
  d.Parity = EVENPARITY;
  d.StopBits = TWOSTOPBITS;
  d.fBinary = FALSE;
  d.fParity = TRUE;
  d.fOutX = TRUE;
  d.fInX = TRUE;
  d.fNull = TRUE;
  d.fErrorChar = TRUE;
  d.fAbortOnError = TRUE;
  d.fDsrSensitivity = TRUE;
  d.fOutxDsrFlow = TRUE;
  d.fOutxCtsFlow = FALSE;
  d.fDtrControl = DTR_CONTROL_HANDSHAKE;
  d.fRtsControl = RTS_CONTROL_TOGGLE;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.XonLim = 100;
  d.XoffLim = 200;
  d.ErrorChar = '?';
  return d;
}

TEST(Win32LineSettings, ForcesBinarySafeHardwareFlowAndKeepsTheRest) {
  DCB d = hostile_settings();
  Win32SerialPort::force_line_settings(d, 2);
  EXPECT_EQ(d.BaudRate, 115200u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(d.fOutxCtsFlow, 1u);
  EXPECT_EQ(d.fBinary, 1u);
  EXPECT_EQ(d.fParity, 0u);
  EXPECT_EQ(d.fOutX, 0u) << "XON/XOFF would swallow 0x11 and 0x13";
  EXPECT_EQ(d.fInX, 0u);
  EXPECT_EQ(d.fNull, 0u) << "NUL bytes would be dropped";
  EXPECT_EQ(d.fErrorChar, 0u);
  EXPECT_EQ(d.fAbortOnError, 0u) << "one line error would stop every later read";
  EXPECT_EQ(d.fDsrSensitivity, 0u);
  EXPECT_EQ(d.fOutxDsrFlow, 0u);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));

  const DCB before = hostile_settings();
  EXPECT_EQ(d.DCBlength, before.DCBlength);
  EXPECT_EQ(d.StopBits, TWOSTOPBITS) << "the port's own stop bits stay";
  EXPECT_EQ(d.XonChar, before.XonChar);
  EXPECT_EQ(d.XoffChar, before.XoffChar);
  EXPECT_EQ(d.XonLim, before.XonLim);
  EXPECT_EQ(d.XoffLim, before.XoffLim);
}

TEST(Win32LineSettings, SpeedByIndex) {
  const struct {
    int index;
    DWORD baud;
  } cases[] = {{0, 19200}, {1, 38400}, {2, 115200}, {7, 19200}, {-3, 19200}};
  for (const auto& c : cases) {
    DCB d = hostile_settings();
    Win32SerialPort::force_line_settings(d, c.index);
    EXPECT_EQ(d.BaudRate, c.baud) << c.index;
  }
}

TEST(Win32TimeoutProfiles, PollingReturnsAtOnceWaitingWaitsAndWritesAreBounded) {
  const COMMTIMEOUTS poll = Win32SerialPort::polling_profile(2000);
  // The documented "return at once" form; a 1 ms total would wait for the timer tick.
  EXPECT_EQ(poll.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(poll.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(poll.ReadTotalTimeoutConstant, 0u);
  const COMMTIMEOUTS wait = Win32SerialPort::waiting_profile(2000, 2000);
  EXPECT_EQ(wait.ReadIntervalTimeout, 0u);
  EXPECT_EQ(wait.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(wait.ReadTotalTimeoutConstant, 2000u);
  for (const COMMTIMEOUTS& p : {poll, wait}) {
    EXPECT_EQ(p.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(p.WriteTotalTimeoutConstant, 2000u);
  }
}

}  // namespace
