/*
 * Plays the device through a software update as a state machine over BootFlow. answer_boot_flow
 * picks a handler by the current state, and a handler that ends its state only notes the departure
 * through leave_bus. finish_boot_flow_request then takes the device off the bus, and
 * settle_boot_flow brings it back when the restart time has passed, so the first must follow the
 * reply and the second must precede a look at the state. The next state comes from comparing
 * loaded RAM with the registered images, or from the flash contents.
 */
#include "scanners/usb/emu/emulated_bootloader.h"

#include "base/panic.h"
#include "scanners/fx3_image.h"
#include "scanners/model.h"
#include "scanners/usb/emu/emulator.h"

#include <algorithm>

namespace ostrel::usb::emu {
namespace {

using namespace std::chrono_literals;
namespace sc = ostrel::scanners;

constexpr size_t flash_size = 16u << 20;
constexpr size_t ram_limit = 512u << 10;  // the FX3's system RAM
// Status reads after an erase answer 1, 1 and then 0; the sector itself is blank at once.
constexpr uint32_t erase_busy_polls = 2;
// A restart: off the bus, then enumerated anew.
constexpr std::chrono::nanoseconds restart_time = 1s;

constexpr uint8_t out_type = 0x40;
constexpr uint8_t in_type = 0xC0;

using Reply = std::optional<std::vector<uint8_t>>;

// Appends to the first block that ends exactly at `address`, or else starts a block there,
// replacing one with the same start. After 0x10 bytes at 0x100, a write to 0x110 extends that
// block. A section downloaded in consecutive chunks thus takes the same shape as the whole section
// register_image passes here, which the comparison in answer_bootloader relies on.
void ram_write(RamImage& ram, uint32_t address, std::span<const uint8_t> data) {
  for (auto& [start, bytes] : ram) {
    // Widened to 64 bits so that a block ending at the top of the address space does not wrap to 0
    // and match a write there.
    if (static_cast<uint64_t>(start) + bytes.size() == address) {
      bytes.insert(bytes.end(), data.begin(), data.end());
      return;
    }
  }
  ram[address].assign(data.begin(), data.end());
}

// Leaves the bus once the reply is out; comes back as `next` after a
// restart, or never.
void leave_bus(Emulator& e, BootState next, bool comes_back = true) {
  // Only noted here: changing the state now would take the device away before the host has its
  // reply.
  e.boot.leave_after_reply = BootFlow::Leave{next, comes_back};
}

// The first accepted erase or page write turns an untouched flash into 16 MiB of blank bytes. From
// then on start_from_flash judges the device by these bytes instead of taking the version from the
// spec.
std::vector<uint8_t>& materialised_flash(BootFlow& flow) {
  if (!flow.flash) flow.flash.emplace(flash_size, 0xFF);
  return *flow.flash;
}

bool is_enter_bootloader(const ControlSetup& s) {
  return s.request_type == out_type && s.request == sc::enter_bootloader_request_code && s.value == 1 &&
         s.index == sc::reboot_guard && s.length == 0;
}

Reply answer_bootloader(Emulator& e, const ControlSetup& s, std::span<const uint8_t> data) {
  BootFlow& b = e.boot;
  if (s.request_type != out_type || s.request != sc::fx3_load_request) return std::nullopt;
  // The value is the low half and the index the high half: value 0x1000 with index 0x4003 gives
  // 0x40031000. With a data stage this is where the bytes go; without one it is the entry point to
  // jump to.
  const uint32_t address = uint32_t{s.value} | uint32_t{s.index} << 16;
  if (s.length > 0) {
    if (s.length > sc::fx3_max_chunk || b.ram_bytes + data.size() > ram_limit) return std::nullopt;
    ram_write(b.ram, address, data);
    b.ram_bytes += data.size();
    return std::vector<uint8_t>{};
  }
  // Both the entry point and the loaded blocks must match a registered image exactly; one missing
  // or extra byte makes the program unknown.
  const auto known = std::find_if(b.images.begin(), b.images.end(),
                                  [&](const BootFlow::Registered& r) { return r.entry == address && r.load == b.ram; });
  // Cleared only after the comparison, which reads it, so that the next download starts with empty
  // RAM and a full allowance.
  b.ram.clear();
  b.ram_bytes = 0;
  if (known == b.images.end()) {
    // An unknown program has no behaviour to emulate, so the device stays off the bus. The state
    // passed here has no effect, since no return time is set.
    leave_bus(e, BootState::fx3_bootloader, false);
  } else {
    leave_bus(e,
              known->role == ImageRole::flash_programmer ? BootState::flash_programmer : BootState::generic_software);
  }
  return std::vector<uint8_t>{};
}

Reply answer_programmer(Emulator& e, const ControlSetup& s, std::span<const uint8_t> data) {
  BootFlow& b = e.boot;
  if (s.request_type == out_type && s.request == sc::flash_erase_status_request && s.value == 1 && s.length == 0) {
    // The index is a sector number. It is checked before the flash is materialised, so a refused
    // erase leaves an untouched flash untouched.
    if (s.index >= flash_size / sc::flash_sector_bytes) return std::nullopt;
    auto& flash = materialised_flash(b);
    std::fill_n(flash.begin() + static_cast<ptrdiff_t>(s.index * sc::flash_sector_bytes), sc::flash_sector_bytes, 0xFF);
    b.busy_polls = erase_busy_polls;
    return std::vector<uint8_t>{};
  }
  if (s.request_type == in_type && s.request == sc::flash_erase_status_request && s.value == 0 && s.index == 0 &&
      s.length == 1) {
    const uint8_t busy = b.busy_polls > 0 ? 1 : 0;
    if (b.busy_polls > 0) --b.busy_polls;
    return std::vector<uint8_t>{busy};
  }
  if (s.request_type == out_type && s.request == sc::flash_write_request && s.value == 0 &&
      s.length == sc::flash_page_bytes) {
    auto& flash = materialised_flash(b);
    // The host is told the write succeeded while the page keeps its old bytes, so only a read-back
    // shows the loss. The flag serves one write.
    if (b.corrupt_next_write) {
      b.corrupt_next_write = false;
      return std::vector<uint8_t>{};
    }
    // NOR flash only clears bits: a page written before its sector's erase
    // keeps the old zeros.
    const size_t at = size_t{s.index} * sc::flash_page_bytes;
    // Writing 0x3C over 0xF0 leaves 0x30; over an erased 0xFF it is stored as it is.
    for (size_t i = 0; i < data.size(); ++i) flash[at + i] &= data[i];
    return std::vector<uint8_t>{};
  }
  if (s.request_type == in_type && s.request == sc::flash_read_request && s.value == 0 &&
      s.length == sc::flash_page_bytes) {
    const size_t at = size_t{s.index} * sc::flash_page_bytes;
    // An untouched flash reads as blank without being materialised; otherwise a mere read would
    // make the next start fail to find an image.
    if (!b.flash) return std::vector<uint8_t>(sc::flash_page_bytes, 0xFF);
    return std::vector<uint8_t>(b.flash->begin() + static_cast<ptrdiff_t>(at),
                                b.flash->begin() + static_cast<ptrdiff_t>(at + sc::flash_page_bytes));
  }
  if (s.request_type == out_type && s.request == sc::flash_reset_request && s.value == 0 && s.index == 0 &&
      s.length == 0) {
    // The scanner state here is a request to start from the flash, which can still end in the
    // boot-loader.
    leave_bus(e, BootState::scanner);
    return std::vector<uint8_t>{};
  }
  return std::nullopt;
}

Reply answer_generic(Emulator& e, const ControlSetup& s, std::span<const uint8_t> data) {
  if (is_enter_bootloader(s)) {
    leave_bus(e, BootState::fx3_bootloader);
    return std::vector<uint8_t>{};
  }
  // Enough of the command set to say what it is: identity, version, files.
  if (s.request == 0x06 || s.request == 0x07 || s.request == 0x19) return e.scanner.answer(s, data, e.pace);
  return std::nullopt;
}

// Device descriptor with these ids, then configuration 1 with one vendor
// interface and no endpoints.
std::vector<uint8_t> descriptors_for(uint16_t vendor, uint16_t product) {
  // USB descriptors carry 16-bit values low byte first: 0x1234 is sent as 0x34, 0x12.
  const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 0xFF); };
  const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  // clang-format off
  return {
      18, 1,                       // bLength, DEVICE
      0x00, 0x02,                  // bcdUSB 2.00
      0xFF, 0x00, 0x00,            // class, subclass, protocol
      64,                          // bMaxPacketSize0
      lo(vendor), hi(vendor),      // idVendor
      lo(product), hi(product),    // idProduct
      0x00, 0x01,                  // bcdDevice 1.00
      0, 0, 0,                     // no string descriptors
      1,                           // bNumConfigurations
      9, 2, 18, 0, 1, 1, 0, 0x80, 50,  // CONFIGURATION 1, 18 bytes in all, one interface
      9, 4, 0, 0, 0, 0xFF, 0, 0, 0,    // INTERFACE 0, no endpoints, vendor class
  };
  // clang-format on
}

}  // namespace

// Off the bus the ids are the scanner's too, so the function has a value for every state.
std::pair<uint16_t, uint16_t> boot_flow_ids(const BootFlow& flow) {
  switch (flow.state) {
    case BootState::fx3_bootloader: return {sc::fx3_vendor_id, sc::fx3_bootloader_product_id};
    case BootState::flash_programmer: return {sc::fx3_vendor_id, sc::flash_programmer_product_id};
    case BootState::generic_software: return {sc::velket_vendor_id, sc::generic_software_product_id};
    case BootState::scanner:
    case BootState::off_bus: break;
  }
  return {sc::velket_vendor_id, sc::velket_135().product_ids[0]};
}

std::vector<uint8_t> boot_flow_descriptors(const BootFlow& flow) {
  const auto [vendor, product] = boot_flow_ids(flow);
  return descriptors_for(vendor, product);
}

void settle_boot_flow(Emulator& e) {
  BootFlow& b = e.boot;
  // Without a return time the device stays away. Before that time the call changes nothing, so it
  // can be repeated freely.
  if (b.state != BootState::off_bus || !b.back_at || std::chrono::steady_clock::now() < *b.back_at) return;
  change_presence(e, [](Emulator& d) {
    d.boot.back_at.reset();
    // The flash decides what the device comes back as; the other states are entered directly.
    if (d.boot.after_off_bus == BootState::scanner) {
      start_from_flash(d);
    } else {
      d.boot.state = d.boot.after_off_bus;
    }
  });
}

void finish_boot_flow_request(Emulator& e) {
  if (!e.boot.leave_after_reply) return;
  // Copied and cleared first, so one request causes one restart.
  const BootFlow::Leave leave = *e.boot.leave_after_reply;
  e.boot.leave_after_reply.reset();
  change_presence(e, [&](Emulator& d) {
    d.boot.state = BootState::off_bus;
    d.boot.after_off_bus = leave.next;
    d.boot.back_at.reset();
    // The delay passes through the emulator's pacing, and the time point is on the steady clock,
    // which changes to the host's date do not move.
    if (leave.comes_back) d.boot.back_at = std::chrono::steady_clock::now() + d.paced(restart_time);
    d.boot.busy_polls = 0;
    d.scanner.mode.reset();  // the restart ends any stream
  });
}

void start_from_flash(Emulator& e) {
  BootFlow& b = e.boot;
  b.busy_polls = 0;
  if (!b.flash) {
    b.state = BootState::scanner;
    e.scanner.software_version = e.spec.software_version;
    return;
  }
  auto image = sc::parse_fx3_image(*b.flash);
  // A flash that is blank, half written or otherwise unsound lands in the boot-loader, from where
  // a new download can begin.
  if (!image.ok()) {
    b.state = BootState::fx3_bootloader;
    return;
  }
  b.state = BootState::scanner;
  // The version is looked for within the image's own length, so leftover flash bytes behind it
  // cannot supply one. An image without a version gives 0.
  const std::span<const uint8_t> bytes(b.flash->data(), image->length);
  e.scanner.software_version = sc::software_version_in(bytes).value_or(0);
}

// The outer optional says whose request it is, the inner one whether it is answered. As the
// scanner, only the boot-loader request is taken here and the rest passes on; in the other states
// every request ends here.
std::optional<Reply> answer_boot_flow(Emulator& e, const ControlSetup& s, std::span<const uint8_t> data) {
  switch (e.boot.state) {
    case BootState::scanner:
      if (!is_enter_bootloader(s)) return std::nullopt;
      leave_bus(e, BootState::fx3_bootloader);
      return Reply(std::vector<uint8_t>{});
    case BootState::fx3_bootloader: return answer_bootloader(e, s, data);
    case BootState::flash_programmer: return answer_programmer(e, s, data);
    case BootState::generic_software: return answer_generic(e, s, data);
    case BootState::off_bus: break;
  }
  // An engaged outer value around an empty reply: the request is stalled, not handed to the
  // scanner.
  return Reply();
}

// ---- test API ----

BootState boot_state() {
  return with_device([](Emulator& e) {
    // Settled first, so a test that polls this sees the device return even without an enumeration
    // in between.
    settle_boot_flow(e);
    return e.boot.state;
  });
}

// Panics on an image that does not parse. Sections go through ram_write just as downloaded chunks
// do, so both sides can be compared block by block.
void register_image(std::span<const uint8_t> image, ImageRole role) {
  auto parsed = sc::parse_fx3_image(image);
  if (!parsed.ok()) panic("register_image: {}", parsed.error().message);
  BootFlow::Registered r;
  for (const sc::Fx3Section& section : parsed->sections) ram_write(r.load, section.address, section.data);
  r.entry = parsed->entry;
  r.role = role;
  with_device([&](Emulator& e) { e.boot.images.push_back(std::move(r)); });
}

// None while the flash is untouched; a count beyond the flash size is cut to it.
std::optional<std::vector<uint8_t>> flash_bytes(size_t bytes) {
  return with_device([&](Emulator& e) -> std::optional<std::vector<uint8_t>> {
    if (!e.boot.flash) return std::nullopt;
    const auto n = static_cast<ptrdiff_t>(std::min(bytes, e.boot.flash->size()));
    return std::vector<uint8_t>(e.boot.flash->begin(), e.boot.flash->begin() + n);
  });
}

// Replaces the whole flash: shorter input is padded with 0xFF and longer input is cut at 16 MiB.
// The running state stays as it is; the bytes count from the next start_from_flash.
void set_flash(std::vector<uint8_t> bytes) {
  with_device([&](Emulator& e) {
    auto& flash = e.boot.flash.emplace(flash_size, 0xFF);
    std::copy_n(bytes.begin(), std::min(bytes.size(), flash.size()), flash.begin());
  });
}

void corrupt_next_page_write() {
  with_device([](Emulator& e) { e.boot.corrupt_next_write = true; });
}

}  // namespace ostrel::usb::emu
