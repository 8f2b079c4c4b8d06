// The device side of the scanner's file-system channel (request 0x19): a
// flat folder of files in memory. Every OUT operation accepts its data stage
// and leaves its outcome in the result block; a refused IN operation stalls
// and leaves a negative code there.

#include "scanners/usb/emu/emulated_scanner.h"

#include "scanners/usb/emu/emulated_fs_store.h"
#include "scanners/usb/emu/emulator.h"
#include "scanners/le_bytes.h"

#include <algorithm>
#include <string_view>

namespace ostrel::usb::emu {
namespace {

using scanners::append_le_u32;
using scanners::le_u32;

constexpr uint8_t fs_vendor_out_type = 0x40;
constexpr uint8_t fs_vendor_in_type = 0xC0;
constexpr size_t chunk_bytes = 4096;

// Sent as unsigned 32-bit words in the result block, so -2 goes out as 0xFFFFFFFE.
constexpr int32_t noent = -2, badf = -9, isdir = -21, notdir = -20, inval = -22, nospc = -28, not_mounted = -1000;

constexpr std::string_view factory_seed =
    R"({"schema_version":1,"serial":"EMU-VQ135V1-00001","pcbs":{"main":{"version":"6.0"}},)"
    R"("written":"2024-01-01T00:00:00Z","writer":{"tool":"ostrel emulator"}})";

// A path names a file of the root folder; a leading "/" is ignored.
std::string name_of(std::span<const uint8_t> path) {
  // Only one slash is dropped: "/a" names "a", while "/" and an empty path both give the empty
  // name, which the operations below take as the root folder.
  std::string s(path.begin(), path.end());
  if (!s.empty() && s.front() == '/') s.erase(0, 1);
  return s;
}

uint32_t blocks_of(size_t bytes) { return static_cast<uint32_t>(fs_blocks_of(bytes)); }

}  // namespace

// Starts from the kept files when there are any, and drops open files, listings and injected
// faults. The seeded factory record bypasses put(), so seeding alone writes nothing to the folder.
void EmulatedFs::power_on(const std::optional<std::filesystem::path>& folder) {
  folder_ = folder;
  files_.clear();
  if (folder_) {
    if (auto kept = read_kept_fs(*folder_)) files_ = std::move(*kept);
  }
  // The factory record is the maker's, not something a run wrote.
  if (find("factory.json") == nullptr)
    files_.emplace(files_.begin(), "factory.json", std::vector<uint8_t>(factory_seed.begin(), factory_seed.end()));
  condition = FsCondition{};
  fail_next.reset();
  echo_other_op_next = false;
  result_code_ = 0;
  result_op_ = 0;
  stat_target_.reset();
  open_name_.reset();
  write_buffer_.clear();
  write_failed_ = false;
  chunks_done_ = 0;
  dir_next_.reset();
}

// A linear search. The pointer goes into files_, so it must not be used after put() or remove()
// has changed the list.
std::vector<uint8_t>* EmulatedFs::find(const std::string& name) {
  for (auto& [n, bytes] : files_) {
    if (n == name) return &bytes;
  }
  return nullptr;
}

const std::vector<uint8_t>* EmulatedFs::get(const std::string& name) const {
  return const_cast<EmulatedFs*>(this)->find(name);
}

// An existing file keeps its place in the listing and a new one goes to the end. Memory is updated
// first and then mirrored to the folder, so a failed host write does not undo the change.
void EmulatedFs::put(const std::string& name, std::vector<uint8_t> bytes) {
  std::vector<uint8_t>* f = find(name);
  if (f != nullptr) {
    *f = std::move(bytes);
  } else {
    f = &files_.emplace_back(name, std::move(bytes)).second;
  }
  if (folder_) keep_fs_file(*folder_, name, *f);
}

void EmulatedFs::remove(const std::string& name) {
  if (std::erase_if(files_, [&](const auto& f) { return f.first == name; }) > 0 && folder_)
    unkeep_fs_file(*folder_, name);
}

std::vector<std::string> EmulatedFs::names() const {
  std::vector<std::string> out;
  for (const auto& f : files_) out.push_back(f.first);
  return out;
}

// Each file is rounded up to whole blocks, so 4097 bytes take two and an empty file none. Data
// still in the write buffer is not counted.
uint32_t EmulatedFs::blocks_in_use() const {
  auto n = static_cast<uint32_t>(fs_own_blocks);
  for (const auto& f : files_) n += blocks_of(f.second.size());
  return n;
}

// The operation is in the value and its argument in the index. Bit 0x80 and above marks operations
// that return data; one sent in the wrong direction is refused without touching the result block.
std::optional<std::vector<uint8_t>> EmulatedFs::answer(const ControlSetup& s, std::span<const uint8_t> data) {
  const uint16_t op = s.value;
  if (op < 0x80) {
    if (s.request_type != fs_vendor_out_type) return std::nullopt;
    return out_op(op, s.index, data);
  }
  if (s.request_type != fs_vendor_in_type) return std::nullopt;
  return in_op(op, s.index, s.length);
}

// Failures are not visible in the reply, which is empty either way; the host has to read operation
// 0x80 to learn the outcome.
std::optional<std::vector<uint8_t>> EmulatedFs::out_op(uint16_t op, uint16_t arg, std::span<const uint8_t> data) {
  auto code = [&]() -> int32_t {
    // Checked before the mount state, so an injected fault fires even when unmounted. It waits for
    // its own operation, is used once, and keeps that operation from having any effect.
    if (fail_next && fail_next->first == op) {
      const int32_t c = fail_next->second;
      fail_next.reset();
      return c;
    }
    if (!condition.mounted) return not_mounted;
    const std::string name = name_of(data);
    switch (op) {
      case 0x10:  // Open
        if (arg == 1) {
          if (name.empty()) return isdir;
          if (find(name) == nullptr) return noent;
          open_name_ = name;
          open_for_write_ = false;
        } else if (arg == 14) {
          if (name.empty()) return isdir;
          // Neither creates nor truncates anything yet: the new content gathers in write_buffer_,
          // and until Close readers of the name still get the old file.
          open_name_ = name;
          open_for_write_ = true;
          write_failed_ = false;
          write_buffer_.clear();
        } else {
          return inval;
        }
        // One counter serves reading and writing, since only one file is open at a time.
        chunks_done_ = 0;
        return 0;
      case 0x11:  // Write
        if (!open_name_ || !open_for_write_) return badf;
        // The argument is the chunk's number, counted from 0 since Open, so a repeated or skipped
        // chunk is caught before it reaches the buffer.
        if (arg != chunks_done_ || data.size() > chunk_bytes) return inval;
        // The buffer is counted on top of the files, including the one it will replace, because
        // both exist until Close. With 10 blocks in all and 7 in use, 8192 buffered bytes plus
        // 4096 more make 3 blocks and fit; one byte beyond that does not.
        if (blocks_in_use() + blocks_of(write_buffer_.size() + data.size()) > condition.block_count) return nospc;
        write_buffer_.insert(write_buffer_.end(), data.begin(), data.end());
        ++chunks_done_;
        return 0;
      case 0x12:  // Close: a written file replaces the old one only now
        if (!open_name_) return badf;
        // After a failed write the buffer is dropped and the old file stays, yet Close itself
        // still reports 0.
        if (open_for_write_ && !write_failed_) put(*open_name_, std::move(write_buffer_));
        write_buffer_.clear();
        open_name_.reset();
        return 0;
      case 0x13:  // Remove
        if (find(name) == nullptr) return noent;
        remove(name);
        return 0;
      case 0x15: {  // Rename: old NUL new
        auto nul = std::find(data.begin(), data.end(), uint8_t{0});
        // The separator is required, since it alone tells where the old name ends.
        if (nul == data.end()) return inval;
        const std::string from = name_of({data.begin(), nul});
        const std::string to = name_of({nul + 1, data.end()});
        auto* f = find(from);
        if (f == nullptr) return noent;
        // Left early because the steps below would store the file and then remove it under the
        // same name.
        if (from == to) return 0;
        // The new name first: a run that ends in between leaves both kept, never neither.
        std::vector<uint8_t> bytes = *f;
        // Works on a copy, since put() may grow files_ and leave `f` dangling. A file already
        // under the new name is replaced.
        put(to, std::move(bytes));
        remove(from);
        return 0;
      }
      case 0x16:  // DirOpen
        // The root is the only folder, so a name here is either a file or nothing.
        if (!name.empty()) return find(name) != nullptr ? notdir : noent;
        dir_next_ = 0;
        return 0;
      case 0x17:  // DirClose
        if (!dir_next_) return badf;
        dir_next_.reset();
        return 0;
      case 0x18:  // StatPath
        if (!name.empty() && find(name) == nullptr) return noent;
        // Only the name is remembered. Stat looks the file up again, so one removed in between
        // gives noent there.
        stat_target_ = name;
        return 0;
      default: return inval;
    }
  }();
  // As littlefs does, a file whose write failed (no space, an unmounted or
  // failing device) is not committed at close; a chunk out of order is only
  // refused.
  if (op == 0x11 && code != 0 && code != inval && open_for_write_) write_failed_ = true;
  // Recorded for success and failure alike, together with the operation, so the host can tell
  // which request the code belongs to.
  result_code_ = code;
  result_op_ = op;
  return std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> EmulatedFs::in_op(uint16_t op, uint16_t arg, uint16_t length) {
  std::vector<uint8_t> reply;
  // The empty return stalls the request, and the code stays behind for a following Result read.
  auto refuse = [&](int32_t code) -> std::optional<std::vector<uint8_t>> {
    result_code_ = code;
    result_op_ = op;
    return std::nullopt;
  };
  if (op == 0x80) {  // Result
    // Flips the lowest bit of the recorded operation, so 0x12 is reported as 0x13, for testing a
    // host that checks the echo.
    if (echo_other_op_next) {
      echo_other_op_next = false;
      result_op_ ^= 0x01;
    }
    // Eight bytes: the code, the operation low byte first, and two zeros. This branch returns
    // before anything is recorded, so reading the result does not overwrite it.
    append_le_u32(reply, static_cast<uint32_t>(result_code_));
    reply.push_back(static_cast<uint8_t>(result_op_));
    reply.push_back(static_cast<uint8_t>(result_op_ >> 8));
    reply.push_back(0);
    reply.push_back(0);
    reply.resize(std::min<size_t>(reply.size(), length));
    return reply;
  }
  if (fail_next && fail_next->first == op) {
    const int32_t c = fail_next->second;
    fail_next.reset();
    return refuse(c);
  }
  // Info still answers when unmounted, since it carries the mount state and the mount error.
  if (!condition.mounted && op != 0x84) return refuse(not_mounted);
  switch (op) {
    case 0x81: {  // Read
      if (!open_name_ || open_for_write_) return refuse(badf);
      if (arg != chunks_done_) return refuse(inval);
      const auto* f = find(*open_name_);
      if (f == nullptr) return refuse(noent);
      // The position follows the chunk number, so chunks must be asked for at full length to leave
      // no gaps. A 5000-byte file gives 4096 bytes, then 904, then an empty reply, as the position
      // is held at the file's end.
      const size_t at = std::min<size_t>(size_t{chunks_done_} * chunk_bytes, f->size());
      const size_t n = std::min({size_t{length}, chunk_bytes, f->size() - at});
      reply.assign(f->begin() + static_cast<std::ptrdiff_t>(at), f->begin() + static_cast<std::ptrdiff_t>(at + n));
      ++chunks_done_;
      break;
    }
    case 0x82: {  // Stat
      if (!stat_target_) return refuse(badf);
      const bool dir = stat_target_->empty();
      const auto* f = dir ? nullptr : find(*stat_target_);
      if (!dir && f == nullptr) return refuse(noent);
      reply = {static_cast<uint8_t>(dir ? 2 : 1), 0, 0, 0};
      append_le_u32(reply, dir ? 0 : static_cast<uint32_t>(f->size()));
      break;
    }
    case 0x83: {  // DirRead: ".", "..", the files, then type 0
      if (!dir_next_) return refuse(badf);
      // Entries 0 and 1 are the dot names, so entry 2 is files_[0]. Past the last file the type
      // stays 0 however often it is read.
      const size_t i = (*dir_next_)++;
      std::string name;
      uint8_t type = 0;
      uint32_t size = 0;
      if (i < 2) {
        name = i == 0 ? "." : "..";
        type = 2;
      } else if (i - 2 < files_.size()) {
        name = files_[i - 2].first;
        type = 1;
        size = static_cast<uint32_t>(files_[i - 2].second.size());
      }
      reply = {type, static_cast<uint8_t>(std::min<size_t>(name.size(), 255)), 0, 0};
      append_le_u32(reply, size);
      reply.insert(reply.end(), name.begin(), name.end());
      // Every entry has one size: an 8-byte head and 256 bytes of name, padded with zeros.
      reply.resize(264, 0);
      break;
    }
    case 0x84: {  // Info
      // The whole block is 36 bytes: seven words, four single bytes and a last word.
      append_le_u32(reply, 0x00020000);
      append_le_u32(reply, static_cast<uint32_t>(fs_block_bytes));
      append_le_u32(reply, condition.block_count);
      append_le_u32(reply, blocks_in_use());
      append_le_u32(reply, 0);
      append_le_u32(reply, 0);
      append_le_u32(reply, static_cast<uint32_t>(condition.mount_error));
      reply.push_back(condition.mounted ? 1 : 0);
      reply.push_back(condition.defer ? 1 : 0);
      reply.push_back(0);
      reply.push_back(0);
      append_le_u32(reply, 0);
      break;
    }
    default: return refuse(inval);
  }
  // Reached only on success; refusals have already recorded their own code. The reply is then cut
  // to the length the host asked for.
  result_code_ = 0;
  result_op_ = op;
  reply.resize(std::min<size_t>(reply.size(), length));
  return reply;
}

// Goes straight to put(), so neither the mount state nor the free space is checked.
void fs_put(const std::string& name, std::vector<uint8_t> bytes) {
  with_device([&](Emulator& e) { e.scanner.fs.put(name, std::move(bytes)); });
}

std::optional<std::vector<uint8_t>> fs_get(const std::string& name) {
  return with_device([&](Emulator& e) -> std::optional<std::vector<uint8_t>> {
    // Returns a copy, because the pointer from get() holds only while the device cannot change.
    if (const auto* f = e.scanner.fs.get(name)) return *f;
    return std::nullopt;
  });
}

void fs_remove(const std::string& name) {
  with_device([&](Emulator& e) { e.scanner.fs.remove(name); });
}

std::vector<std::string> fs_list() {
  return with_device([&](Emulator& e) { return e.scanner.fs.names(); });
}

// Replaces the whole condition, so fields the caller leaves alone return to their defaults.
void fs_set(FsCondition condition) {
  with_device([&](Emulator& e) { e.scanner.fs.condition = condition; });
}

// Holds one pending fault; a second call replaces the first. Result (0x80) is answered before the
// check and cannot be made to fail this way.
void fs_fail_next(uint16_t op, int32_t code) {
  with_device([&](Emulator& e) { e.scanner.fs.fail_next = std::make_pair(op, code); });
}

void fs_echo_other_op_next() {
  with_device([&](Emulator& e) { e.scanner.fs.echo_other_op_next = true; });
}

}  // namespace ostrel::usb::emu
