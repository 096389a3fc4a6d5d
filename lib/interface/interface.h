// The measurement-interface driver's internal routines: the kind selection, the command
// dispatchers, the cell-device (Z) routines and discovery. All work on the single port and
// HARD (state.h) and talk only through SENDE and EMPFANG.
#pragma once

#include <cstdint>

namespace volmik {

// Kind codes stored in HARD.
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kCompuLab = 1;
inline constexpr int32_t kSios = 4;
inline constexpr int32_t kZelle = 8;
inline constexpr int32_t kRsBox = 16;

// Opens the port for a Zelle (9600,N,8,2); the open's result. No range test on port.
int32_t ZINIT(int32_t port);

// The four basic commands, dispatched by HARD.
int32_t DEZAUS(int32_t value);
int32_t DEZEIN();
int32_t AEIN(int32_t channel);
int32_t AAUS(int32_t channel, int32_t value);

// The kind-0 stand-in for an interface: channel 1 to 4 from the millisecond clock, else -1.
int32_t simulated_channel(int32_t channel, uint32_t clock_ms);

// Cell-device routines; the register and RAM ones also speak the Sios's bytes.
int32_t ZDEZAUS(int32_t value);
int32_t ZDEZEIN();
int32_t ZAEIN(int32_t index);
int32_t ZUBAT();
int32_t ZTASTER();
int32_t ZSTAUS(int32_t value);
int32_t ZSTEIN();
int32_t ZSYSTEMRESET();
int32_t ZREGAUS(int32_t reg, int32_t value);
int32_t ZREGEIN(int32_t reg);
int32_t ZRAMAUS(int32_t address, int32_t value);
int32_t ZRAMEIN(int32_t address);

}  // namespace volmik
