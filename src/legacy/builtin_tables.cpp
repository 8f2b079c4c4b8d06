/*
 * Turns the compact table document compiled into the program into the JSON shape of a tables
 * bundle. load_builtin_legacy_tables passes the embedded text to expand_own_tables, which parses
 * it, checks its schema, expands the compact tables and assembles the result. The first error ends
 * the expansion.
 */
#include "legacy/builtin_tables.h"

#include "legacy/own_tables.h"
#include "legacy/table_expansion.h"

#include <fmt/format.h>

#include <cstddef>

// The two symbols mark the start and end of the embedded bytes; their distance is the text's
// length, so no terminator is needed.
extern "C" const unsigned char ostrel_legacy_builtin_tables[];
extern "C" const unsigned char ostrel_legacy_builtin_tables_end[];

namespace ostrel::legacy {

std::string_view builtin_tables_text() {
  const auto size = static_cast<size_t>(ostrel_legacy_builtin_tables_end - ostrel_legacy_builtin_tables);
  return {reinterpret_cast<const char*>(ostrel_legacy_builtin_tables), size};
}

Result<records::Value> expand_own_tables(std::string_view text) {
  auto parsed = records::read_json<OwnTables>(text);
  if (!parsed.ok()) return fail(std::move(parsed).error().context("parsing the built-in Legacy tables"));
  OwnTables doc = std::move(parsed).value();
  // Checked before anything is expanded, so a document of another schema is refused whole.
  if (doc.schema != own_tables_schema)
    return fail_fmt("built-in Legacy tables have schema {} (wanted {})", doc.schema, own_tables_schema);

  // The tables in byte order of their names (the map's order), each
  // replacing a parameter of its name.
  for (const auto& [name, knots] : doc.tables) {
    auto table = expand_knot_table(knots);
    if (!table.ok()) return fail(std::move(table).error().context(fmt::format("table {}", name)));
    doc.params[name] = std::move(table).value();
  }
  // The built-in tables carry no subject step.
  doc.params["skin_map"] = records::Value::array();

  // Parts of doc are moved into the result from here on, so doc must not be read again for them.
  records::Value out = records::Value::object();
  out["schema"] = "legacy-tables/1";
  out["provider"] = "ostrel";
  out["params"] = records::Value(std::move(doc.params));
  out["constants"] = std::move(doc.constants);
  records::Value colour = records::Value::object();
  colour["std_lut"] = OSTREL_TRY(expand_channel_tables("std_lut", doc.colour.std_lut));
  colour["lut3d"] = OSTREL_TRY(expand_colour_grid(doc.colour.cube));
  colour["lut8"] = OSTREL_TRY(expand_channel_tables("lut8", doc.colour.lut8));
  out["colour"] = std::move(colour);
  out["keys"] = std::move(doc.keys);
  out["scanner"] = std::move(doc.scanner);
  // Both template lists are present but empty, so the bundle keeps its shape without offering face
  // templates.
  out["faces"] = records::Value{{"templates_10", records::Value::array()}, {"templates_20", records::Value::array()}};
  return out;
}

Result<records::Value> load_builtin_legacy_tables() { return expand_own_tables(builtin_tables_text()); }

}  // namespace ostrel::legacy
