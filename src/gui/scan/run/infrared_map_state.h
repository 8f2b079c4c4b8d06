// How a scan's infrared dust map stands: one byte shared with the infrared
// sink's thread, which sets `writing` when it starts and `written` or
// `failed` when it ends. Loads and stores are fully ordered, as the sink's
// files are read once it says `written`. The dust detection beside a scan
// keeps its own (defects::DustWorkerState).
#pragma once

#include "pipeline/roll/infrared_sink.h"

#include <atomic>
#include <cstdint>

namespace ostrel::gui {

enum class InfraredMapState : uint8_t {
  none = 0,  // the scan makes no infrared map, or has not started it
  writing = 1,
  written = pipeline::INFRARED_WRITTEN,
  failed = pipeline::INFRARED_FAILED,
};

using InfraredMapCell = std::atomic<uint8_t>;

inline InfraredMapState load_infrared_map(const InfraredMapCell& cell) {
  return static_cast<InfraredMapState>(cell.load());
}
inline void store_infrared_map(InfraredMapCell& cell, InfraredMapState state) {
  cell.store(static_cast<uint8_t>(state));
}

}  // namespace ostrel::gui
