// The data and table files of a block buffer, and the file dialogs for program images.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/blocks.h"
#include "interface/interface.h"
#include "platform/file_dialog.h"
#include "platform/files.h"
#include "state.h"
#include "volmik.h"

namespace volmik {

namespace {

constexpr size_t kNameSize = 256;
constexpr char kFilterLabel[] = "Kimbu-Dateien (RAW)";
constexpr char kFilterPattern[] = "*.RAW";
constexpr char kSuffix[] = "RAW";

int32_t choose(bool save, const char* title, char* remembered, char* out) {
  if (out == nullptr || g.REFUSED) return 0;
  const auto chosen = platform::choose_file(
      {save, title, kFilterLabel, kFilterPattern, kSuffix, std::string(remembered), kNameSize - 1});
  // A path that does not fit is not cut into the name of another file.
  if (!chosen || chosen->empty() || chosen->size() >= kNameSize) return 0;
  std::memcpy(remembered, chosen->c_str(), chosen->size() + 1);
  std::memcpy(out, chosen->c_str(), chosen->size() + 1);
  return 1;
}

// Collects the table's text and hands it to the file in pieces.
class TableWriter {
 public:
  explicit TableWriter(platform::OutputFile& file) : file_(file) {}
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(const char* text, size_t n) {
    pending_.append(text, n);
    if (pending_.size() >= 65536) flush();
  }
  void flush() {
    file_.write(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  platform::OutputFile& file_;
  std::string pending_;
};

// Writes the table; the result of the last measurement line's line end (1), or 0 without one.
// Stops at the last measurement line whose samples lie within the buffer.
int32_t write_table(TableWriter& out, const uint8_t* buffer) {
  // The samples start behind the Sios's header, or else the Zelle's.
  const size_t samples_at =
      (g.HARD == kSios ? profiles::kSios : profiles::kZelle).blocks->header_size();
  const size_t size = block_buffer_size();
  const uint32_t m = static_cast<uint32_t>(measurements_of(buffer));
  const int32_t interval = interval_of(buffer);
  const uint32_t n = static_cast<uint32_t>(channel_count_of(buffer));
  const uint32_t b = static_cast<uint32_t>(block_count_of(buffer));
  char field[32];
  int32_t result = 0;
  size_t at = samples_at;  // the next sample
  for (uint32_t block = 1; block <= b; ++block) {
    if (m > 0 && at + n > size) return result;
    out.add("Zeit [ms];\t");
    for (size_t i = 2; i < 6; ++i) {
      if (buffer[i] == 0) continue;
      std::snprintf(field, sizeof field, "Kanal %d\t", buffer[i]);
      out.add(field);
    }
    out.add("\r\n\r\n");
    for (uint32_t j = 1; j <= m; ++j) {
      if (at + n > size) return result;
      const auto time = static_cast<int32_t>((j - 1) * static_cast<uint32_t>(interval));
      std::snprintf(field, sizeof field, "%" PRId32 "\t", time);
      out.add(field);
      for (uint32_t k = 0; k < n; ++k) {
        std::snprintf(field, sizeof field, "%d\t", buffer[at++]);
        out.add(field);
      }
      out.add("\r\n");
      result = 1;
    }
  }
  return result;
}

}  // namespace

}  // namespace volmik

using namespace volmik;

extern "C" {

int32_t PROGSAVE(char* name) {
  return choose(true, "Daten Sichern als ...", g.PROGSAVE_NAME, name);
}

int32_t PROGLOAD(char* name) {
  return choose(false, "Datei Laden", g.PROGLOAD_NAME, name);
}

int32_t DATENSPEICHERN(const char* file, const uint8_t* buffer) {
  if (file == nullptr || buffer == nullptr || g.REFUSED) return -1;
  platform::OutputFile out(file);
  const size_t size = block_buffer_size();
  if (!out.is_open() || !out.write(buffer, size) || !out.commit()) return -1;
  return static_cast<int32_t>(size);
}

int32_t DATENLADEN(const char* file, uint8_t* buffer) {
  if (file == nullptr || buffer == nullptr || g.REFUSED) return -1;
  platform::InputFile in(file);
  if (!in.is_open()) return -1;
  // Read aside first, so that a read that fails leaves the caller's buffer as it was.
  std::vector<uint8_t> bytes(block_buffer_size());
  const long got = in.read(bytes.data(), bytes.size());
  if (got < 0) return -1;
  std::memcpy(buffer, bytes.data(), static_cast<size_t>(got));
  return static_cast<int32_t>(got);
}

// The caller's name is converted in place, and the converted name is the file's.
int32_t TABELLESPEICHERN(const char* file, const uint8_t* buffer) {
  if (file == nullptr || buffer == nullptr || g.REFUSED) return -1;
  platform::name_to_oem(const_cast<char*>(file));
  platform::OutputFile out(file);
  if (!out.is_open()) return -1;
  TableWriter table(out);
  const int32_t result = write_table(table, buffer);
  table.flush();
  return out.commit() ? result : -1;
}

}  // extern "C"
