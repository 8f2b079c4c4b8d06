/*
 * Picks the source of the Legacy tables, turns it into validated tables and keeps one outcome for
 * the process. The shared cell calls the loader, which takes either a bundle file or the expanded
 * built-in tables; both are decoded to a bundle and then validated. Errors travel up as Result
 * values, gain context on the way and end in one log line. After that a failure is just an empty
 * optional, then a null pointer.
 */
#include "legacy/tables/loader.h"

#include "base/environment.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/text.h"
#include "legacy/builtin_tables.h"

#include <fmt/format.h>

#include <new>

namespace ostrel::legacy {
namespace {

constexpr const char* tables_variable = "OSTREL_LEGACY_TABLES";

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

// A bundle written for an earlier set of fields lacks one that the records
// now require.
Error decoding_error(std::string message) {
  // Depends on the decoder's wording: a message that begins otherwise is passed on unchanged.
  if (message.starts_with("missing field"))
    return Error(fmt::format(
        "{}: the tables bundle is from an older export; re-export the tables (invoke export-tables)", message));
  return Error(std::move(message));
}

// The bundle file's text: a regular file of at most tables_file_max_bytes,
// in UTF-8.
Result<std::string> read_bundle_text(const std::filesystem::path& path) {
  auto text = OSTREL_TRY(read_regular_file(path, tables_file_max_bytes));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

Result<LegacyTables> tables_from_environment() {
  // Only the presence of the variable counts here. A value that is not valid UTF-8 still selects
  // the file source, and legacy_tables_path() then gives the default path.
  if (env_var(tables_variable)) return tables_from_file(legacy_tables_path());
  return tables_from_builtin(load_builtin_legacy_tables());
}

}  // namespace

std::filesystem::path legacy_tables_path() {
  const auto value = env_var(tables_variable);
  if (value && is_valid_utf8(*value)) return std::filesystem::path(*value);
  auto home = home_folder();
  const std::filesystem::path base = home.ok() ? std::move(home).value() : std::filesystem::path();
  return base / ".ostrel" / "legacy" / "tables.json";
}

Result<LegacyTables> tables_from_file(const std::filesystem::path& path) {
  auto text = read_bundle_text(path);
  if (!text.ok()) return fail(std::move(text).error().context(fmt::format("reading {}", path_text(path))));
  auto bundle = decode_bundle_text(*text);
  const std::string parsing = fmt::format("parsing {}", path_text(path));
  if (!bundle.ok()) return fail(decoding_error(std::move(bundle).error().message).context(parsing));
  return validate_legacy_tables(std::move(bundle).value()).context(parsing);
}

Result<LegacyTables> tables_from_builtin(Result<records::Value> expanded) {
  if (!expanded.ok()) return fail(std::move(expanded).error());
  auto bundle = decode_bundle_value(*expanded);
  if (!bundle.ok()) return fail(std::move(bundle).error().context("expanding the built-in Legacy tables"));
  return validate_legacy_tables(std::move(bundle).value());
}

std::optional<LegacyTables> load_legacy_tables() {
  // A placeholder: the try block or its handler replaces it before it is read.
  Result<LegacyTables> outcome = fail("");
  try {
    outcome = tables_from_environment();
  } catch (const std::bad_alloc&) {
    outcome = fail("there is not enough memory to load the tables");
  }
  if (!outcome.ok()) {
    OSTREL_WARN(tables_log_target, "legacy tables: {}", log::escape_outside_text(outcome.error().chain()));
    return std::nullopt;
  }
  OSTREL_INFO(tables_log_target, "legacy tables: {}{}", log::escape_outside_text(outcome->provider),
              has_subject_step(*outcome) ? "" : ", no subject step");
  return std::move(outcome).value();
}

const LegacyTables* shared_legacy_tables() {
  // Immortal, and filled by an initialiser that never throws: a static
  // whose initialiser threw would be tried again by the next caller.
  static const LegacyTables* const tables = []() noexcept -> const LegacyTables* {
    // Covers memory running out in the logging or in the allocation below, which the loader's own
    // handler does not reach. Any other exception would meet the noexcept and end the process.
    try {
      auto loaded = load_legacy_tables();
      return loaded ? new LegacyTables(std::move(*loaded)) : nullptr;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }();
  return tables;
}

}  // namespace ostrel::legacy
