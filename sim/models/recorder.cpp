/*
 * Works out a recorded block as it is read instead of storing it: a start keeps only the time, and
 * each sample follows from the definition, its index and that time. Read-back and upload each take
 * over the command parser with a function that carries its own progress from byte to byte.
 */
#include "models/recorder.h"

#include <stdexcept>
#include <string>

namespace volmik::sim {

namespace {

constexpr uint8_t kUploadReady = 1;       // what the interface sends before each program byte
constexpr size_t kProgramMemory = 65536;  // bytes past this are taken and dropped

}  // namespace

Recorder::Recorder(Layout layout, const InterfaceValues& values)
    : layout_(layout), values_(values), definition_(layout.size, 0) {
  const std::string samples = values.text_or("samples", "inputs");
  if (samples != "inputs" && samples != "ramp") {
    throw std::invalid_argument("samples must be inputs or ramp, not \"" + samples + "\"");
  }
  ramp_ = samples == "ramp";
}

void Recorder::define(const Args& definition) {
  definition_ = definition;
  // sample() reads fixed offsets, so a short definition is padded with zeros.
  definition_.resize(layout_.size, 0);
  recorded_ = false;
}

void Recorder::start(const Line& line) {
  recorded_ = true;
  start_us_ = line.now_us();
}

uint8_t Recorder::sample(size_t index) const {
  if (!recorded_) return 0;  // nothing recorded since the definition
  if (ramp_) return static_cast<uint8_t>(index);
  std::vector<uint8_t> channels;
  for (size_t i = 2; i < 6; ++i) {
    if (definition_[i] != 0) channels.push_back(definition_[i]);
  }
  if (channels.empty()) return 0;
  const size_t n = channels.size();
  const uint32_t code =
      definition_[layout_.interval_at] * 256u + definition_[layout_.interval_at + 1];
  // Code 98 with 2 channels gives 100 ms, so samples 4 and 5 both belong to 200 ms after the
  // start. The sum wraps at 16 bits: code 65535 with one channel gives 0, and every sample then
  // shows the start time.
  const uint64_t interval_ms = (code + n) % 65536;
  const uint64_t at_us = start_us_ + (index / n) * interval_ms * 1000;
  const uint8_t channel = channels[index % n];
  if (channel < 1 || channel > 4) return 0;
  return values_.value_at("ain" + std::to_string(channel), at_us, channel);
}

uint8_t Recorder::byte_at(size_t position) const {
  return position < definition_.size() ? definition_[position]
                                       : sample(position - definition_.size());
}

void Recorder::read_back(CommandParser& parser, Line& line, bool first_at_once) {
  size_t next = 0;
  if (first_at_once) line.send(byte_at(next++));
  parser.hand_over([this, next](Line& l, uint8_t byte) mutable {
    // The byte that ends the read-back is used up here and does not run as a command.
    if (byte != kTransferNext) return false;
    l.send(byte_at(next++));
    return true;
  });
}

void Recorder::upload(CommandParser& parser, Line& line) {
  program_.clear();
  line.send(kUploadReady);
  parser.hand_over([this, byte_due = false](Line& l, uint8_t byte) mutable {
    // A program byte may itself be 0 or 1, so byte_due decides whether a byte is data or a
    // transfer code.
    if (byte_due) {
      if (program_.size() < kProgramMemory) program_.push_back(byte);
      byte_due = false;
      l.send(kUploadReady);
      return true;
    }
    if (byte != kTransferNext) return false;
    byte_due = true;
    return true;
  });
}

void Recorder::run_program(Line& line) const {
  line.note("program_start", static_cast<int>(program_.size()));
}

}  // namespace volmik::sim
