// Loading the Legacy tables, once per process. The tables come from the
// file named by OSTREL_LEGACY_TABLES when that variable is set (to any
// value), else from the built-in tables. Every user reads the outcome from
// one cell, shared_legacy_tables(); the first to ask loads, threads asking
// meanwhile wait, and a failed load is never tried again. The reason for a
// failure lives only in the loader's WARN line.
#pragma once

#include "base/result.h"
#include "legacy/tables/validation.h"
#include "records/json_value.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ostrel::legacy {

// The largest tables bundle file that is read; a full bundle is a few
// megabytes.
inline constexpr std::uint64_t tables_file_max_bytes = std::uint64_t{64} << 20;

// The log target of the loader's lines.
inline constexpr std::string_view tables_log_target = "ostrel::legacy::tables";

// The tables of this process, or null when they could not be loaded. The
// first call loads them; every call returns the same outcome.
const LegacyTables* shared_legacy_tables();

// The path of the tables bundle file: OSTREL_LEGACY_TABLES when it is set
// and valid UTF-8 (empty included), else "~/.ostrel/legacy/tables.json"
// (relative when there is no home folder). Reads the environment anew on
// every call; users name it when they find no tables.
std::filesystem::path legacy_tables_path();

// Loads and validates the tables from the source the environment chooses,
// logging one INFO line ("legacy tables: {provider}{, no subject step}") or
// one WARN line with the whole error chain. Called by the cell only.
std::optional<LegacyTables> load_legacy_tables();

// The two sources, with their error chains.
// A tables bundle file: "reading {}" or "parsing {}" with the path.
Result<LegacyTables> tables_from_file(const std::filesystem::path& path);
// The expanded built-in tables (or the error of their expansion, passed on).
Result<LegacyTables> tables_from_builtin(Result<records::Value> expanded);

}  // namespace ostrel::legacy
