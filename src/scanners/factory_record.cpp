/*
 * Reads the scanner's factory record, parses it and remembers the outcome by the device's place on
 * the bus. read_factory_record asks the cache first; on a miss it fetches the file under a
 * deadline, parses it and stores the record or its absence. The field readers share one
 * convention: false means the JSON could not be read and ends the parse, while a value of the
 * wrong type is skipped and leaves its field absent or at its default. Timeouts and unclassified
 * failures are not stored, so the next call asks the scanner again.
 */
#include "scanners/factory_record.h"

#include "base/log.h"
#include "records/json_reader.h"
#include "scanners/device_text.h"
#include "scanners/velket_fs.h"
#include "scanners/velket_log.h"

namespace ostrel::scanners {
namespace {

constexpr std::chrono::seconds read_deadline{5};
constexpr std::chrono::seconds missing_file_memory{2};

// The next value as a trimmed, non-empty text when it is a string; any
// other value is taken and gives none.
bool read_text(records::Reader& r, std::optional<std::string>& out) {
  out.reset();
  if (r.peek() != '"') return r.skip_value();
  std::string s;
  if (!r.read_string(s)) return false;
  out = trim_unicode_space(s);
  return true;
}

// The low 32 bits of a non-negative integer; none for any other value.
bool read_low_u32(records::Reader& r, std::optional<uint32_t>& out) {
  out.reset();
  const int c = r.peek();
  if (!(c >= '0' && c <= '9')) return r.skip_value();
  records::NumberToken tok;
  if (!r.read_number(tok, "u32")) return false;
  // A number with a fraction is well-formed JSON, so it leaves the field absent and parsing goes
  // on.
  if (!tok.integral || tok.negative) return true;
  uint32_t low = 0;
  // Large values wrap instead of failing: 4294967297 is 2^32 + 1 and gives 1.
  for (char d : tok.text) low = low * 10 + static_cast<uint32_t>(d - '0');  // arithmetic modulo 2^32
  out = low;
  return true;
}

bool read_pcb(records::Reader& r, PcbInfo& pcb) {
  if (r.peek() != '{') return r.skip_value();
  if (!r.begin_object()) return false;
  std::string_view key;
  while (r.next_key(key)) {
    bool ok = true;
    if (key == "version") ok = read_text(r, pcb.version);
    else if (key == "batch") ok = read_text(r, pcb.batch);
    else ok = r.skip_value();
    if (!ok) return false;
  }
  return r.end_object();
}

bool read_pcbs(records::Reader& r, std::map<std::string, PcbInfo>& pcbs) {
  // Starting empty means that a later "pcbs" value replaces an earlier one whole, even when the
  // later one is not an object.
  pcbs.clear();
  if (r.peek() != '{') return r.skip_value();
  if (!r.begin_object()) return false;
  std::string_view key;
  while (r.next_key(key)) {
    PcbInfo pcb;
    // The name is copied before the nested object is read, because key is only a view and the same
    // reader is about to move on.
    std::string name(key);
    if (!read_pcb(r, pcb)) return false;
    // Assignment replaces the whole entry, so if a board name comes up twice, nothing of the
    // earlier object is merged into the later one.
    pcbs[std::move(name)] = std::move(pcb);
  }
  return r.end_object();
}

bool read_writer(records::Reader& r, std::optional<std::string>& tool) {
  tool.reset();
  if (r.peek() != '{') return r.skip_value();
  if (!r.begin_object()) return false;
  std::string_view key;
  while (r.next_key(key)) {
    if (!(key == "tool" ? read_text(r, tool) : r.skip_value())) return false;
  }
  return r.end_object();
}

bool read_record(records::Reader& r, FactoryRecord& rec) {
  if (!r.begin_object()) return false;
  std::string_view key;
  while (r.next_key(key)) {
    bool ok = true;
    if (key == "schema_version") {
      std::optional<uint32_t> v;
      ok = read_low_u32(r, v);
      // A mistyped version ends up as 0, the same as a missing one.
      rec.schema_version = v.value_or(0);
    } else if (key == "revision") {
      ok = read_low_u32(r, rec.revision);
    } else if (key == "pcbs") {
      ok = read_pcbs(r, rec.pcbs);
    } else if (key == "serial") {
      ok = read_text(r, rec.serial);
    } else if (key == "batch") {
      ok = read_text(r, rec.batch);
    } else if (key == "manufactured_date") {
      ok = read_text(r, rec.manufactured_date);
    } else if (key == "manufacturer") {
      ok = read_text(r, rec.manufacturer);
    } else if (key == "written") {
      ok = read_text(r, rec.written);
    } else if (key == "writer") {
      ok = read_writer(r, rec.writer_tool);
    } else if (key == "notes") {
      std::optional<std::string> notes;
      ok = read_text(r, notes);
      rec.notes = notes.value_or("");
    } else {
      ok = r.skip_value();
    }
    if (!ok) return false;
  }
  return r.end_object() && r.finish();
}

VelketError not_json(const records::Reader& r) {
  return VelketError::Other{fmt::format("factory record is not valid JSON: {}", r.error_text())};
}

}  // namespace

Result<FactoryRecord, VelketError> parse_factory_record(std::string_view bytes) {
  records::Reader r(bytes);
  if (r.peek() != '{') {
    // The other value is read to its end first, so broken text is reported as invalid JSON and
    // only a well-formed value such as [1] as not being an object.
    if (!r.skip_value() || !r.finish()) return fail(not_json(r));
    return fail(VelketError::Other{"factory record is not a JSON object"});
  }
  FactoryRecord rec;
  if (!read_record(r, rec)) return fail(not_json(r));
  return rec;
}

// ---- the cache ----

std::optional<std::optional<FactoryRecord>> FactoryRecordCache::lookup(BusPlace place, const ScannerUuid& uuid,
                                                                       uint32_t software_version,
                                                                       Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(place);
  if (it == entries_.end()) return std::nullopt;
  const Entry& e = it->second;
  // An entry is already stale at the very moment of its expiry. One without an expiry lasts until
  // it is replaced or pruned.
  if (e.expiry && *e.expiry <= now) return std::nullopt;
  // A bus address can pass to another device, and an update changes the software version; either
  // difference counts as a miss. The old entry stays until store overwrites it.
  if (e.uuid != uuid || e.software_version != software_version) return std::nullopt;
  // The result has two layers: an empty outer optional means nothing valid is known, while a
  // filled outer one holding an empty record means the device is known to have none.
  return e.record;
}

void FactoryRecordCache::store(BusPlace place, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(place, std::move(entry));
}

// An empty list of found devices empties the cache.
void FactoryRecordCache::prune(const std::vector<BusPlace>& found) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& kv) {
    return std::find(found.begin(), found.end(), kv.first) == found.end();
  });
}

size_t FactoryRecordCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FactoryRecordCache& factory_record_cache() {
  // The cache is never destroyed, so the reference stays usable even while static objects are torn
  // down at exit.
  static FactoryRecordCache& cache = *new FactoryRecordCache;
  return cache;
}

void prune_factory_record_cache(const std::vector<BusPlace>& found) { factory_record_cache().prune(found); }

// ---- reading ----

Result<std::vector<uint8_t>, VelketError> read_factory_json_async(UsbRuntime& rt, const usb::Interface& iface) {
  return run_with_deadline(rt, read_deadline,
                           [&] { return read_scanner_file_async(rt, iface, "factory.json", factory_record_max_bytes); });
}

std::optional<FactoryRecord> read_factory_record(UsbRuntime& rt, const usb::Interface& iface, BusPlace place,
                                                 const ScannerUuid& uuid, uint32_t software_version,
                                                 FactoryRecordCache& cache) {
  // Only the outer layer is unwrapped, so a remembered absence also returns here, without a USB
  // request.
  if (auto known = cache.lookup(place, uuid, software_version, FactoryRecordCache::Clock::now())) return *known;

  const std::string key = uuid_key(uuid);
  auto remember = [&](std::optional<FactoryRecord> record, std::optional<FactoryRecordCache::Clock::time_point> expiry) {
    cache.store(place, {std::move(record), expiry, uuid, software_version});
  };
  auto bytes = read_factory_json_async(rt, iface);
  if (bytes.ok()) {
    auto parsed = parse_factory_record(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (parsed.ok()) {
      // The cache gets its copy before the next line moves the record out; the other way round it
      // would store a moved-from record.
      remember(*parsed, std::nullopt);
      return std::move(parsed).value();
    }
    OSTREL_WARN(velket_log_target, "scanner {}: {}", key, log::escape_outside_text(parsed.error().text()));
    // Unreadable content is remembered without expiry, so the same device in the same state is not
    // read and warned about on each call.
    remember(std::nullopt, std::nullopt);
    return std::nullopt;
  }
  const VelketError& e = bytes.error();
  if (const auto* fs = e.get_if<VelketError::Fs>()) {
    // This code alone gets a short memory and no warning: calls in the next two seconds return
    // none from the cache, later ones read again and so notice a file written meanwhile. Other
    // file system errors are kept without expiry.
    if (fs->code == -2) {
      remember(std::nullopt, FactoryRecordCache::Clock::now() + missing_file_memory);
    } else {
      OSTREL_WARN(velket_log_target, "scanner {}: no factory record: {}", key, log::escape_outside_text(e.text()));
      remember(std::nullopt, std::nullopt);
    }
  } else if (const auto* t = e.get_if<VelketError::Transfer>(); t && t->error.kind == usb::TransferErrorKind::stall) {
    remember(std::nullopt, std::nullopt);  // the scanner refused the file request
  } else if (e.get_if<VelketError::Timeout>() != nullptr) {
    OSTREL_WARN(velket_log_target, "scanner {}: factory record read timed out", key);
  } else {
    OSTREL_WARN(velket_log_target, "scanner {}: factory record read failed: {}", key,
                log::escape_outside_text(e.text()));
  }
  return std::nullopt;
}

}  // namespace ostrel::scanners
