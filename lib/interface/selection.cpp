// Which interface is attached: the kind code and the exports that open a port for a kind.
#include <string>

#include "interface/interface.h"
#include "interface/profiles.h"
#include "protocol/port_name.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

// Opens COM<port> with the kind's line settings and records kind; ports outside 1 to 9
// change nothing.
int32_t open_for_kind(int32_t port, int32_t kind) {
  if (port < protocol::kFirstCom || port > protocol::kLastCom) return 0;
  // The kind's line settings after the name: "COM2:19200,N,8,2".
  const std::string config = protocol::com_name(port) + profile_of(kind)->line;
  CLOSE_COM();
  if (OPEN_COM(config.c_str()) == 0) return 0;
  g.HARD = kind;
  return port;
}

}  // namespace

int32_t ZINIT(int32_t port) {
  // The digit is formed in 8 bits with no range test; an odd port gives an odd name.
  const char digit = static_cast<char>(static_cast<uint8_t>(48 + static_cast<uint32_t>(port)));
  const std::string config = std::string("COM") + digit + profiles::kZelle.line;
  return OPEN_COM(config.c_str());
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
