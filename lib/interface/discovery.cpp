// Hardware discovery: COM1 to COM8, three probes a port, the first fitting answer decides.
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "host/host.h"
#include "interface/interface.h"
#include "interface/profiles.h"
#include "protocol/port_name.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// The probes on each port, in order: each kind's probe bytes at its line settings. The Sios's
// probe also finds a CompuLab, which answers the same bytes in its own way.
constexpr const Profile* kProbes[] = {&profiles::kSios, &profiles::kZelle, &profiles::kRsBox};

constexpr bool same_probe(const Profile& a, const Profile& b) {
  return std::string_view(a.line) == b.line && a.probe.first == b.probe.first &&
         a.probe.pause_ms == b.probe.pause_ms && a.probe.second == b.probe.second;
}
static_assert(same_probe(profiles::kCompuLab, profiles::kSios));

// When a found interface gets its digital output set to 0: before the message, after it,
// or not at all.
enum class ClearOutput { BeforeMessage, AfterMessage, Never };

struct Finding {
  int probe;  // index into kProbes
  const Profile* profile;
  ClearOutput clear;
};

constexpr Finding kFindings[] = {
    {0, &profiles::kSios, ClearOutput::BeforeMessage},
    {0, &profiles::kCompuLab, ClearOutput::BeforeMessage},
    {1, &profiles::kZelle, ClearOutput::Never},
    {2, &profiles::kRsBox, ClearOutput::AfterMessage},
};

constexpr int kLastPort = 8;

int32_t report(const Finding& f, const char* port, int32_t flag) {
  std::snprintf(g.last_found, sizeof g.last_found, "%s", port);
  const int32_t kind = f.profile->kind;
  if (f.clear == ClearOutput::BeforeMessage) {
    g.HARD = kind;
    DEZAUS(0);
  }
  char message[256];
  std::snprintf(message, sizeof message, "Gefundene Hardware: \n%s an %s", f.profile->name, port);
  if (flag != 0) MES(message);
  g.HARD = kind;
  if (f.clear == ClearOutput::AfterMessage) DEZAUS(0);
  return kind;
}

}  // namespace

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t FINDHARD(int32_t flag) {
  g.HARD = 0;
  g.last_found[0] = 0;
  for (int n = protocol::kFirstCom; n <= kLastPort; ++n) {
    const std::string port = protocol::com_name(n);
    for (int p = 0; p < static_cast<int>(std::size(kProbes)); ++p) {
      const Profile& probed = *kProbes[p];
      const Probe& probe = probed.probe;
      // Each probe reopens the port; one that cannot be opened is left with its other probes.
      if (OPEN_COM((port + probed.line).c_str()) == 0) break;
      SENDE(probe.first);
      if (probe.pause_ms > 0) PAUSE(probe.pause_ms);
      SENDE(probe.second);
      const int32_t answer = EMPFANG();
      for (const Finding& f : kFindings) {
        if (f.probe == p && answer >= f.profile->probe.lowest &&
            answer <= f.profile->probe.highest) {
          return report(f, port.c_str(), flag);
        }
      }
    }
  }
  CLOSE_COM();
  if (flag != 0) MES("Keine Hardware gefunden: Simulation");
  return 0;
}

}  // extern "C"
