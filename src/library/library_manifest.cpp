/*
 * Writes the manifest that dates an export and names its format, and checks the one found in an
 * archive, so that a newer format is refused while missing or unknown keys are let through.
 */
#include "library/library_manifest.h"

#include "base/version.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

#include <fmt/format.h>

#include <ctime>

namespace ostrel::library {

std::string manifest_time_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds to the earlier second, so nanos stays between 0 and 999,999,999 even before 1970:
  // a quarter second before the epoch becomes second -1 and 750,000,000.
  const auto whole = floor<seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - whole).count();
  const std::time_t t = system_clock::to_time_t(whole);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Tries the shortest form first: 120,000,000 gives ".120", 120,500,000 gives ".120500", and 0
  // adds nothing.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  text += "+00:00";
  return text;
}

std::string manifest_json(std::chrono::system_clock::time_point when) {
  records::JsonWriter w;
  w.begin_object();
  w.key("created");
  w.string(manifest_time_text(when));
  w.key("format");
  w.number(library_archive_format);
  w.key("ostrel");
  w.string(program_version);
  w.end_object();
  return w.take();
}

Result<void> check_manifest(std::string_view bytes) {
  records::Reader r(bytes);
  records::Value manifest;
  if (!r.read_value(manifest) || !r.finish())
    return fail(Error("the export's manifest is unreadable", Error(r.error_text())));
  if (manifest.is_object()) {
    // The type is tested before get reads the number, so a "format" of "2" in quotes or of -2 is
    // passed over.
    const auto format = manifest.find("format");
    if (format != manifest.end() && format->is_number_unsigned() &&
        format->get<uint64_t>() > library_archive_format)
      return fail("This export was made by a newer Ostrel. Update Ostrel to import it.");
  }
  return {};
}

}  // namespace ostrel::library
