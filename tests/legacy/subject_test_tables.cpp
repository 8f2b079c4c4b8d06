/*
 * Builds the table sets that the subject tests run on. The built-in tables are expanded, the skin
 * map and face templates from a JSON file replace theirs, and the result is handed out as a value,
 * as JSON text or validated. A failure at any of these steps panics, so callers need no error
 * handling.
 */
#include "subject_test_tables.h"

#include "base/file_io.h"
#include "base/panic.h"
#include "legacy/builtin_tables.h"
#include "legacy/tables/loader.h"
#include "records/record.h"

namespace ostrel::legacy::testing {
namespace {

records::Value subject_parts() {
  auto text = read_regular_file(OSTREL_SUBJECT_TABLES_JSON, tables_file_max_bytes);
  if (!text.ok()) panic("the subject test tables cannot be read: {:#}", text.error());
  auto parts = records::parse_json(*text);
  if (!parts.ok()) panic("the subject test tables cannot be parsed: {:#}", parts.error());
  return std::move(parts).value();
}

const LegacyTables& validated(Result<LegacyTables> tables) {
  if (!tables.ok()) panic("the test tables do not validate: {:#}", tables.error());
  // Never deleted, so the references held by the function-local statics below stay valid until the
  // process ends. Those statics are initialised once, even when several threads ask first.
  return *new LegacyTables(std::move(tables).value());
}

}  // namespace

records::Value subject_test_bundle_value() {
  auto builtin = load_builtin_legacy_tables();
  if (!builtin.ok()) panic("the built-in tables cannot be expanded: {:#}", builtin.error());
  records::Value bundle = std::move(builtin).value();
  records::Value parts = subject_parts();
  bundle["params"]["skin_map"] = parts["skin_map"];
  bundle["faces"]["templates_10"] = parts["templates_10"];
  bundle["faces"]["templates_20"] = parts["templates_20"];
  return bundle;
}

std::string subject_test_bundle_text() { return records::write_json(subject_test_bundle_value()); }

const LegacyTables& subject_test_tables() {
  static const LegacyTables& tables = validated(tables_from_builtin(subject_test_bundle_value()));
  return tables;
}

const LegacyTables& builtin_test_tables() {
  static const LegacyTables& tables = validated(tables_from_builtin(load_builtin_legacy_tables()));
  return tables;
}

}  // namespace ostrel::legacy::testing
