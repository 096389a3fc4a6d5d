// Hardware discovery: COM1 to COM8, three probes a port, the first fitting answer decides.
#include <cstdio>
#include <iterator>
#include <string>

#include "host/host.h"
#include "interface/interface.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

struct Probe {
  const char* settings;  // appended to the port name
  int32_t first;
  int32_t pause_ms;  // between the two bytes, on top of SENDE's own pause
  int32_t second;
};

constexpr Probe kProbes[] = {
    {":19200,N,8,2", 0, 0, 1},
    {":9600,N,8,2", 0, 10, 13},    // the Zelle's push-button command
    {":19200,N,8,2", 0, 10, 211},  // the digital input of CompuLab and RS-Box
};

// When a found interface gets its digital output set to 0: before the message, after it,
// or not at all.
enum class ClearOutput { BeforeMessage, AfterMessage, Never };

struct Finding {
  int probe;  // index into kProbes
  int32_t lowest, highest;
  int32_t kind;
  const char* name;
  ClearOutput clear;
};

constexpr Finding kFindings[] = {
    {0, 10, 10, kSios, "Sios", ClearOutput::BeforeMessage},
    {0, 200, 209, kCompuLab, "CompuLab", ClearOutput::BeforeMessage},
    {1, 1, 1, kZelle, "Zelle", ClearOutput::Never},
    {2, 0, 255, kRsBox, "RS-Box", ClearOutput::AfterMessage},
};

constexpr int kLastPort = 8;

char last_found[5] = "";

int32_t report(const Finding& f, const char* port, int32_t flag) {
  std::snprintf(last_found, sizeof last_found, "%s", port);
  if (f.clear == ClearOutput::BeforeMessage) {
    HARD = f.kind;
    DEZAUS(0);
  }
  char message[256];
  std::snprintf(message, sizeof message, "Gefundene Hardware: \n%s an %s", f.name, port);
  if (flag != 0) MES(message);
  HARD = f.kind;
  if (f.clear == ClearOutput::AfterMessage) DEZAUS(0);
  return f.kind;
}

}  // namespace

const char* kind_name(int32_t kind) {
  for (const Finding& f : kFindings) {
    if (f.kind == kind) return f.name;
  }
  return nullptr;
}

const char* found_port() {
  return last_found;
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t FINDHARD(int32_t flag) {
  HARD = 0;
  last_found[0] = 0;
  char port[] = "COM1";
  for (int n = 1; n <= kLastPort; ++n) {
    port[3] = static_cast<char>('0' + n);
    for (int p = 0; p < static_cast<int>(std::size(kProbes)); ++p) {
      const Probe& probe = kProbes[p];
      // Each probe reopens the port; one that cannot be opened is left with its other probes.
      if (OPEN_COM((std::string(port) + probe.settings).c_str()) == 0) break;
      SENDE(probe.first);
      if (probe.pause_ms > 0) DELAY(probe.pause_ms);
      SENDE(probe.second);
      const int32_t answer = EMPFANG();
      for (const Finding& f : kFindings) {
        if (f.probe == p && answer >= f.lowest && answer <= f.highest) {
          return report(f, port, flag);
        }
      }
    }
  }
  CLOSE_COM();
  if (flag != 0) MES("Keine Hardware gefunden: Simulation");
  return 0;
}

}  // extern "C"
