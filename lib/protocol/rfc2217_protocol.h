// The vocabulary of the Com Port Control Option (RFC 2217), shared by the client, the
// simulator's server and the test servers: codes, values and the maps of the line settings.
// No i/o.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/line_settings.h"

namespace volmik::protocol::rfc2217 {

// Command codes from client to server; the server answers with the code + kServerOffset.
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudrate = 1;
inline constexpr uint8_t kSetDatasize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopsize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLinestate = 6;
inline constexpr uint8_t kNotifyModemstate = 7;
inline constexpr uint8_t kFlowcontrolSuspend = 8;
inline constexpr uint8_t kFlowcontrolResume = 9;
inline constexpr uint8_t kSetLinestateMask = 10;
inline constexpr uint8_t kSetModemstateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;
inline constexpr uint8_t kLastCommand = kPurgeData;

// SET-CONTROL values: requests for a setting, and the settings themselves.
inline constexpr uint8_t kRequestFlowOut = 0;
inline constexpr uint8_t kFlowOutNone = 1;
inline constexpr uint8_t kFlowOutXonXoff = 2;
inline constexpr uint8_t kFlowOutHardware = 3;
inline constexpr uint8_t kRequestBreak = 4;
inline constexpr uint8_t kBreakOn = 5;
inline constexpr uint8_t kBreakOff = 6;
inline constexpr uint8_t kRequestDtr = 7;
inline constexpr uint8_t kDtrOn = 8;
inline constexpr uint8_t kDtrOff = 9;
inline constexpr uint8_t kRequestRts = 10;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
inline constexpr uint8_t kRequestFlowIn = 13;
inline constexpr uint8_t kFlowInNone = 14;
inline constexpr uint8_t kFlowInXonXoff = 15;
inline constexpr uint8_t kFlowInHardware = 16;

// The SET-CONTROL values of each handshake, outbound and inbound, in the order of Flow.
struct FlowValues {
  uint8_t out, in;
};
inline constexpr FlowValues kFlowValues[] = {{kFlowOutNone, kFlowInNone},
                                             {kFlowOutXonXoff, kFlowInXonXoff},
                                             {kFlowOutHardware, kFlowInHardware}};

constexpr FlowValues flow_values(Flow f) {
  return kFlowValues[static_cast<uint8_t>(f)];
}

// PURGE-DATA values: the server's receive buffer (data on its way to us), its transmit buffer.
inline constexpr uint8_t kPurgeReceive = 1;
inline constexpr uint8_t kPurgeTransmit = 2;
inline constexpr uint8_t kPurgeBoth = 3;

// NOTIFY-MODEMSTATE bits: the input lines, and which of them changed.
inline constexpr uint8_t kModemCts = 0x10;
inline constexpr uint8_t kModemDsr = 0x20;
inline constexpr uint8_t kModemRing = 0x40;
inline constexpr uint8_t kModemDcd = 0x80;
inline constexpr uint8_t kModemDeltaCts = 0x01;
inline constexpr uint8_t kModemDeltaDsr = 0x02;
inline constexpr uint8_t kModemTrailingRing = 0x04;
inline constexpr uint8_t kModemDeltaDcd = 0x08;

// NOTIFY-LINESTATE bits of an idle transmitter.
inline constexpr uint8_t kLineTransmitIdle = 0x60;

// SET-PARITY and SET-STOPSIZE values, from code 1 up.
inline constexpr Parity kParityByCode[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                           Parity::Space};
inline constexpr StopBits kStopBitsByCode[] = {StopBits::One, StopBits::Two,
                                               StopBits::OnePointFive};

template <class T, size_t N>
constexpr uint8_t code_of(const T (&table)[N], T value) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == value) return static_cast<uint8_t>(i + 1);
  }
  return 1;
}

template <class T, size_t N>
constexpr std::optional<T> from_code(const T (&table)[N], uint8_t code) {
  if (code < 1 || code > N) return std::nullopt;
  return table[code - 1];
}

constexpr uint8_t parity_code(Parity p) {
  return code_of(kParityByCode, p);
}
constexpr std::optional<Parity> parity_from_code(uint8_t code) {
  return from_code(kParityByCode, code);
}
constexpr uint8_t stop_code(StopBits s) {
  return code_of(kStopBitsByCode, s);
}
constexpr std::optional<StopBits> stop_from_code(uint8_t code) {
  return from_code(kStopBitsByCode, code);
}

// SET-BAUDRATE carries the rate in four bytes, most significant first.
inline std::vector<uint8_t> baud_value(uint32_t baud) {
  return {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
          static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
}
// The rate in a SET-BAUDRATE value; nullopt when it is not four bytes long.
inline std::optional<uint32_t> baud_from_value(const std::vector<uint8_t>& v) {
  if (v.size() != 4) return std::nullopt;
  return (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
}

}  // namespace volmik::protocol::rfc2217
