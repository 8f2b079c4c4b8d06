// The tables loader: the path it reads, the error chains of its two
// sources, and the one log line of a load.
#include "legacy/tables/loader.h"

#include "decode_check.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/refused_file.h"
#include "test_bundle.h"
#include "test_files.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ostrel::legacy::testing {
namespace {

using ::testing::MatchesRegex;
using ostrel::testing::LogCapture;

// Runs the tables loader on files, environment values and in-memory bundles, and compares the
// path, the error chain and the logged line. Most inputs start as the full test bundle, are
// changed as a document and then dumped to a file for tables_from_file, while tables_from_builtin
// takes a value directly. Whole loads go through load_and_log, which sets OSTREL_LEGACY_TABLES and
// starts the log capture before it calls load_legacy_tables. Both last only for their scope, so
// they have to be in place before the load.
constexpr const char* older_export =
    ": the tables bundle is from an older export; re-export the tables (invoke export-tables)";

// `text` as a regular expression that matches it alone.
std::string regex_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A backslash goes before each listed character, so "(a.b)" becomes "\(a\.b\)". Without it the
    // dots of a path and the parentheses in older_export would act as operators and the match
    // would be wrong.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A load that succeeds gives "(loaded)", so a test that expected an error fails on a readable
// comparison instead of asking a good result for its error.
std::string chain_of(const Result<LegacyTables>& r) { return r.ok() ? "(loaded)" : r.error().chain(); }

std::string with_provider(std::optional<std::string> provider) {
  // No provider removes the key altogether, which is a different input from an empty string and
  // lets the loader's own default show.
  Doc doc = doc_of(full_test_bundle());
  if (provider) doc["provider"] = *provider;
  else doc.erase("provider");
  return doc.dump();
}

TEST(LegacyTablesPath, FromTheVariableOrTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    // Each block ends the life of its variable before the next one sets another value, while HOME
    // stays in place for the whole test.
    ScopedEnv v("OSTREL_LEGACY_TABLES", "/data/tables v2.json");
    EXPECT_EQ(legacy_tables_path(), "/data/tables v2.json");
  }
  {
    ScopedEnv v("OSTREL_LEGACY_TABLES", "");
    // An empty value still counts as set: the path is empty and the home folder is not consulted.
    EXPECT_EQ(legacy_tables_path(), "");
  }
  {
    // The byte 0xFF cannot occur in UTF-8, so this value is passed over and the path is the same
    // as with the variable unset.
    ScopedEnv v("OSTREL_LEGACY_TABLES", "/data/\xff.json");
    EXPECT_EQ(legacy_tables_path(), "/home/someone/.ostrel/legacy/tables.json");
  }
  {
    ScopedEnv v("OSTREL_LEGACY_TABLES", std::nullopt);
    EXPECT_EQ(legacy_tables_path(), "/home/someone/.ostrel/legacy/tables.json");
  }
}

// As a user with no entry in the user database and no HOME, in `folder`:
// loads with OSTREL_LEGACY_TABLES not UTF-8 and prints the path and line.
void load_without_home(const std::filesystem::path& folder) {
  ::unsetenv("HOME");
  ::setenv("OSTREL_LEGACY_TABLES", "\xff", 1);
  // The real, effective and saved user ids all change, so the process cannot become root again;
  // this may run only in a child that is about to end. Status 2 marks a failed setup, apart from 1
  // for a refused load.
  if (::chdir(folder.c_str()) != 0 || ::setresuid(54321, 54321, 54321) != 0) std::_Exit(2);
  LogCapture capture;
  const bool loaded = load_legacy_tables().has_value();
  const auto lines = capture.lines();
  // The death test matches its pattern against standard error, so the results have to be printed
  // there.
  std::fprintf(stderr, "path=%s line=%s\n", legacy_tables_path().c_str(), lines.empty() ? "" : lines[0].message.c_str());
  std::_Exit(loaded ? 0 : 1);
}

TEST(LegacyTablesPath, WithoutAnyHomeFolderTheRelativePathIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without an entry";
  // In this style the child starts the test program afresh and runs the test from its beginning,
  // up to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A working folder that any user can read. The death test runs this body
  // again in a child that ends inside the statement, so the child takes the
  // parent's folder from the environment instead of making one it would
  // never remove.
  constexpr const char* inherited = "OSTREL_TEST_RELATIVE_TABLES_FOLDER";
  const bool in_child = std::getenv(inherited) != nullptr;
  std::filesystem::path folder;
  if (in_child) {
    folder = std::getenv(inherited);
  } else {
    char folder_template[] = "/tmp/ostrel-legacy-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    folder = folder_template;
    const auto tables = folder / ".ostrel" / "legacy" / "tables.json";
    std::filesystem::create_directories(tables.parent_path());
    // mkdtemp makes a folder with mode 0700, and the umask may narrow the others. User 54321 needs
    // search permission on all three to reach the file.
    for (const auto& dir : {folder, folder / ".ostrel", tables.parent_path()}) ::chmod(dir.c_str(), 0755);
    ASSERT_EQ(write_whole_file(tables, with_provider("relative")), 0);
    ::chmod(tables.c_str(), 0644);
  }
  {
    // The variable has to be set before the death statement starts the child, which finds the
    // folder through it.
    ostrel::testing::ScopedEnv env(inherited, folder.string());
    EXPECT_EXIT(load_without_home(folder), ::testing::ExitedWithCode(0),
                "path=.ostrel/legacy/tables.json line=legacy tables: relative, no subject step");
  }
  if (!in_child) std::filesystem::remove_all(folder);
}

TEST(TablesFromFile, ErrorChains) {
  const auto bundle_with = [](const std::function<void(Doc&)>& change) {
    Doc doc = doc_of(full_test_bundle());
    change(doc);
    return doc.dump();
  };
  struct Case {
    const char* file;
    std::string text;
    const char* step;           // the outer message, with the path
    std::string cause_pattern;  // the rest of the chain
  };
  // The older_export hint follows a missing field, as with skin_map and round, but not trailing
  // text, a wrong type or another schema. In the first case 0xC3 opens a two-byte sequence and
  // 0x28 cannot continue it, so the failure comes while reading, before any parsing.
  const std::vector<Case> cases = {
      {"not_utf8.json", "{\"schema\": \"\xC3\x28\"}", "reading", "stream did not contain valid UTF-8"},
      {"no_skin_map.json", bundle_with([](Doc& d) { d["params"].erase("skin_map"); }), "parsing",
       "missing field `skin_map` at line 1 column [0-9]+" + regex_escaped(older_export)},
      {"no_hd_round.json", bundle_with([](Doc& d) { d["constants"]["hd"].erase("round"); }), "parsing",
       "missing field `round` at line 1 column [0-9]+" + regex_escaped(older_export)},
      {"trailing.json", bundle_with([](Doc&) {}) + " x", "parsing", "trailing characters at line 1 column [0-9]+"},
      {"wrong_type.json", bundle_with([](Doc& d) { d["scanner"]["velket_gains"][0] = 738.0; }), "parsing",
       "invalid type: floating point `738\\.0`, expected i64 at line 1 column [0-9]+"},
      {"other_schema.json", bundle_with([](Doc& d) { d["schema"] = "ostrel-legacy-own/1"; }), "parsing",
       regex_escaped("tables bundle schema ostrel-legacy-own/1 (wanted legacy-tables/1)")},
  };
  for (const Case& c : cases) {
    const auto path = write_test_file(c.file, c.text);
    const std::string outer = std::string(c.step) + " " + path.string();
    const auto r = tables_from_file(path);
    // This has to stop the test, because the next checks ask the result for its error.
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().message, outer) << c.file;
    // The path is escaped and matched literally, while the cause stays a pattern because the
    // column depends on the length of the dumped bundle.
    EXPECT_THAT(r.error().chain(), MatchesRegex(regex_escaped(outer + ": ") + c.cause_pattern)) << c.file;
  }
  // Bytes of the path that are not UTF-8 are shown as U+FFFD.
  const auto missing = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / "absent-\xff.json";
  EXPECT_EQ(chain_of(tables_from_file(missing)), "reading " + std::string(OSTREL_TEST_OUT) +
                                                      "/legacy/absent-\xEF\xBF\xBD.json: No such file or directory (os error 2)");
}

TEST(TablesFromFile, LoadsWhatTheRulesAccept) {
  Doc doc = doc_of(full_test_bundle());
  // An unknown key is skipped even deep inside the constants, and the comparison below shows that
  // the fields around it are still read.
  doc["constants"]["grey"]["not_a_field"] = {1, 2, 3};
  doc.erase("provider");
  const auto r = tables_from_file(write_test_file("extra_key.json", doc.dump()));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->provider, "bundle");
  EXPECT_TRUE(r->constants == builtin_constants());
  EXPECT_EQ(r->velket_gains, (decltype(r->velket_gains){738, 1024, 717}));
}

TEST(TablesFromBuiltin, ErrorChains) {
  // An error that arrives in place of a value is passed on unchanged, without the "expanding"
  // message that decoding errors get.
  EXPECT_EQ(chain_of(tables_from_builtin(fail(Error("table hd_curve", Error("knots are not ascending"))))),
            "table hd_curve: knots are not ascending");
  records::Value value = full_test_bundle_value();
  value.erase("faces");
  // The value was never text, so the chain carries no line and column, and the older_export hint
  // is absent too.
  EXPECT_EQ(chain_of(tables_from_builtin(value)), "expanding the built-in Legacy tables: missing field `faces`");
  value = full_test_bundle_value();
  value["keys"]["w1"] = {15, 15, 15, 15};
  EXPECT_EQ(chain_of(tables_from_builtin(value)),
            "expanding the built-in Legacy tables: invalid length 4, expected fewer elements in array");
  value = full_test_bundle_value();
  value["schema"] = "ostrel-legacy-own/1";
  // A wrong schema is reported bare here, whereas the same fault in a file stands behind "parsing"
  // and the path.
  EXPECT_EQ(chain_of(tables_from_builtin(value)), "tables bundle schema ostrel-legacy-own/1 (wanted legacy-tables/1)");
  const auto loaded = tables_from_builtin(full_test_bundle_value());
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(loaded->provider, "ostrel");
}

// A copy of what the tests compare, which outlives the capture. The target is left out because
// load_and_log checks it itself.
struct LogLine {
  log::Level level;
  std::string message;
};

// Loads with the variable set as given (none: unset); the lines logged.
std::vector<LogLine> load_and_log(std::optional<std::string> variable, bool* loaded = nullptr) {
  ScopedEnv v("OSTREL_LEGACY_TABLES", std::move(variable));
  // The capture starts before the load, or the line would be missed.
  LogCapture capture;
  const bool ok = load_legacy_tables().has_value();
  if (loaded) *loaded = ok;
  std::vector<LogLine> out;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.target, tables_log_target);
    out.push_back({line.level, line.message});
  }
  return out;
}

TEST(LoadLegacyTables, LogsOneLine) {
  // A home folder whose default tables file holds a full bundle.
  const auto home = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / "home";
  std::filesystem::create_directories(home / ".ostrel" / "legacy");
  // The provider tells which source was used: "from home" is this default file, "bundle" the named
  // file without a provider, and "ostrel" the built-in tables.
  ASSERT_EQ(write_whole_file(home / ".ostrel" / "legacy" / "tables.json", with_provider("from home")), 0);
  ScopedEnv h("HOME", home.string());
  const std::string named = write_test_file("named.json", with_provider(std::nullopt)).string();
  // The line break in this provider must reach the log as a backslash and an n, so that file
  // content cannot start a log line of its own.
  const std::string hostile = write_test_file("hostile.json", with_provider("ostrel\nERROR forged line")).string();
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool loads;
    std::string line;
  };
  // legacy_tables_path gives the same path for an unset variable and for one that is not UTF-8,
  // but the load tells them apart: the first takes the built-in tables, the second reads the
  // default file.
  const std::vector<Case> cases = {
      {"no provider", named, true, "legacy tables: bundle, no subject step"},
      {"variable not UTF-8: the default path", std::string("\xff"), true, "legacy tables: from home, no subject step"},
      {"outside text in the provider", hostile, true, "legacy tables: ostrel\\nERROR forged line, no subject step"},
      {"variable empty", std::string(), false, "legacy tables: reading : No such file or directory (os error 2)"},
      {"variable unset: the built-in tables, not the default path", std::nullopt, true,
       "legacy tables: ostrel, no subject step"},
  };
  for (const Case& c : cases) {
    bool loaded = false;
    const auto lines = load_and_log(c.variable, &loaded);
    EXPECT_EQ(loaded, c.loads) << c.name;
    // The count is asserted before lines[0] is read, since an empty list has no first element.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, c.loads ? log::Level::info : log::Level::warn) << c.name;
    EXPECT_EQ(lines[0].message, c.line) << c.name;
  }
}

TEST(LoadLegacyTables, APipeOrAnOversizedBundleIsRefusedWithoutReadingIt) {
  const auto folder = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / "refused";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  using ostrel::testing::Refused;
  using ostrel::testing::RefusedFile;
  for (const auto kind : {Refused::named_pipe, Refused::over_limit}) {
    SCOPED_TRACE(RefusedFile::name(kind));
    const auto path = folder / "tables.json";
    // Both kinds use the same path, so whatever the previous turn left there is removed before the
    // next is made.
    std::filesystem::remove(path);
    const RefusedFile refused(kind, path, tables_file_max_bytes);
    // Starting from true means the check below passes only if the load really reported a failure.
    bool loaded = true;
    const auto lines = load_and_log(path.string(), &loaded);
    // Opening a named pipe for reading normally blocks until a writer appears, so an ordinary read
    // could hang here.
    EXPECT_FALSE(refused.waited_on());
    EXPECT_FALSE(loaded);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "legacy tables: reading " + path.string() + ": " + refused.reason());
  }
}

TEST(LoadLegacyTables, WarnsWithTheWholeChain) {
  Doc doc = doc_of(full_test_bundle());
  doc["keys"].erase("w2");
  const std::string path = write_test_file("no_w2.json", doc.dump()).string();
  const auto lines = load_and_log(path);
  ASSERT_EQ(lines.size(), 1u);
  // A refused bundle is logged as a warning, with the outer message and its cause joined in a
  // single line.
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_THAT(lines[0].message, MatchesRegex(regex_escaped("legacy tables: parsing " + path) +
                                             ": missing field `w2` at line 1 column [0-9]+" +
                                             regex_escaped(older_export)));
}

}  // namespace
}  // namespace ostrel::legacy::testing
