// Which interface is attached: the kind code and the exports that open a port for a kind.
#include <cstdio>

#include "interface/interface.h"
#include "interface/profiles.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// The configuration string for a port digit and a kind's line settings ("COM2:19200,N,8,2").
struct Config {
  char text[32];
  Config(char digit, const Profile& p) {
    std::snprintf(text, sizeof text, "COM%c%s", digit, p.line);
  }
};

// Opens COM<port> with the kind's line settings and records kind; ports outside 1 to 9
// change nothing.
int32_t open_for_kind(int32_t port, int32_t kind) {
  if (port < 1 || port > 9) return 0;
  const Config config(static_cast<char>('0' + port), *profile_of(kind));
  CLOSE_COM();
  if (OPEN_COM(config.text) == 0) return 0;
  g.HARD = kind;
  return port;
}

}  // namespace

int32_t ZINIT(int32_t port) {
  // The digit is formed in 8 bits with no range test; an odd port gives an odd name.
  const Config config(static_cast<char>(static_cast<uint8_t>(48 + static_cast<uint32_t>(port))),
                      profiles::kZelle);
  return OPEN_COM(config.text);
}

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t SETHARD(int32_t kind) {
  int32_t old = g.HARD;
  g.HARD = kind;
  return old;
}

int32_t GETHARD() {
  return g.HARD;
}

int32_t INIT(int32_t port) {
  return open_for_kind(port, kRsBox);
}

int32_t INITSIOS(int32_t port) {
  return open_for_kind(port, kSios);
}

int32_t INITCOMPULAB(int32_t port) {
  return open_for_kind(port, kCompuLab);
}

int32_t INITZELLE(int32_t port) {
  if (ZINIT(port) == 0) return 0;
  g.HARD = kZelle;
  return port;
}

}  // extern "C"
