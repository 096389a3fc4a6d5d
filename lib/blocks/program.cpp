// Program upload and start.
#include "blocks/blocks.h"
#include "interface/interface.h"
#include "platform/files.h"
#include "serial/serial.h"
#include "state.h"
#include "volmik.h"

using namespace volmik;

extern "C" {

int32_t PROLADEN(const char* file) {
  if (g.REFUSED) return -1;
  platform::InputFile image(file);
  if (!image.is_open()) return -1;
  ZSYSTEMRESET();
  if (const BlockKind* k = block_kind()) run_steps(k->upload);
  uint8_t b = 0;
  size_t sent = 0;
  bool going_on = true;
  // A read error ends the upload as the end of the file does.
  while (going_on && image.read(&b, 1) == 1) {
    EMPFANG();  // the interface's byte before each program byte; not looked at
    SENDE(kUploadNext);
    SENDE(b);
    going_on = report_progress(++sent, 0);
  }
  const int32_t handle = image.handle();
  EMPFANG();
  SENDE(kUploadEnd);
  return going_on ? handle : -1;
}

int32_t PROSTART() {
  const BlockKind* k = block_kind();
  return k ? run_steps(k->program_start) : -1;
}

}  // extern "C"
