/*
 * Translates simple power-on, load and remove calls into the emulator's own specs, keeping no
 * state here.
 */
#include "scanners/usb/emulated_hands.h"

#include "scanners/usb/emu/emu_control.h"

namespace ostrel::usb {

void power_on_emulated_scanner(const std::optional<std::filesystem::path>& fs_folder) {
  emu::DeviceSpec spec;
  spec.fs_folder = fs_folder;
  emu::reset(spec);
}

void insert_emulated_roll(EmulatedRoll roll) {
  emu::FilmSpec spec;
  switch (roll) {
    case EmulatedRoll::c41: spec.process = emu::FilmProcess::c41; break;
    case EmulatedRoll::slide: spec.process = emu::FilmProcess::slide; break;
    case EmulatedRoll::bw: spec.process = emu::FilmProcess::bw; break;
  }
  // Replaces any roll already loaded and puts the transport back at the spec's start position.
  emu::load_film(spec);
}

// Empties the gate but leaves the transport position unchanged.
void take_emulated_film_out() { emu::remove_film(); }

}  // namespace ostrel::usb
