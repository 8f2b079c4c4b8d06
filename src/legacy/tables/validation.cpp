#include "legacy/tables/validation.h"

#include <fmt/format.h>

namespace ostrel::legacy {
namespace {

std::vector<I64List> flatten_templates(const std::vector<std::vector<I64List>>& templates) {
  std::vector<I64List> out;
  out.reserve(templates.size());
  for (const auto& rows : templates) {
    I64List& flat = out.emplace_back();
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

// Only the schema is checked so far; the checks of the tables' sizes and the
// lookup tables built from them come with the engine's needs.
Result<LegacyTables> validate_legacy_tables(Bundle bundle) {
  if (bundle.schema != bundle_schema)
    return fail_fmt("tables bundle schema {} (wanted {})", bundle.schema, bundle_schema);
  LegacyTables tables;
  tables.templates_10 = flatten_templates(bundle.faces.templates_10);
  tables.templates_20 = flatten_templates(bundle.faces.templates_20);
  tables.params = std::move(bundle.params);
  tables.constants = bundle.constants;
  tables.keys = bundle.keys;
  tables.provider = bundle.provider.empty() ? std::string("bundle") : std::move(bundle.provider);
  for (size_t i = 0; i < tables.velket_gains.size(); ++i)
    tables.velket_gains[i] = static_cast<uint32_t>(bundle.scanner.velket_gains[i]);
  return tables;
}

bool has_subject_step(const LegacyTables& tables) {
  return !tables.params.skin_map.empty() && !tables.templates_10.empty() && !tables.templates_20.empty();
}

}  // namespace ostrel::legacy
