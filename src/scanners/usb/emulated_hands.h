// What the program itself does with its emulated Velket 135, the one device
// of the USB layer's emulation: it switches the scanner on as a scanner with
// a roll fed in, and stands in for the photographer's hands that feed it
// film and take it out. Everything else of the emulator belongs to tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ostrel::usb {

// Power-on: the file system seeded with its factory record, or the one kept
// in `fs_folder` from an earlier run (written back there on every change);
// the default six-frame C-41 roll on the transport at its load position,
// the gate still bare. Without a folder the file system lasts for the
// process only.
void power_on_emulated_scanner(const std::optional<std::filesystem::path>& fs_folder);

enum class EmulatedRoll : uint8_t { c41, slide, bw };

// A fresh roll of that process, as the emulator makes it by default, fed in
// at the load position in place of any film on the transport.
void insert_emulated_roll(EmulatedRoll roll);
// The transport holds no film afterwards.
void take_emulated_film_out();

}  // namespace ostrel::usb
