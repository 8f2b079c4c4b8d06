// A full tables bundle file named by OSTREL_LEGACY_TABLES loads, is
// validated, and the loader logs its one line: the source's name and
// whether the subject step is there, or the validation message.
#include "legacy/tables/loader.h"

#include "base/log.h"
#include "test_bundle.h"
#include "test_files.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

using testing::full_test_bundle;


// Writes the bundle to a file and loads it as OSTREL_LEGACY_TABLES names it.
std::optional<LegacyTables> load_file(const std::string& name, const Bundle& bundle, std::string* path_out = nullptr) {
  const auto path = testing::write_test_file(name, records::write_json(bundle));
  if (path_out) *path_out = path.string();
  ostrel::testing::ScopedEnv env("OSTREL_LEGACY_TABLES", path.string());
  return load_legacy_tables();
}

TEST(FullBundleLoad, WithoutProviderOrSubjectStep) {
  ostrel::testing::LogCapture lines;
  Bundle b = full_test_bundle();
  b.provider.clear();
  const auto tables = load_file("full-no-provider.json", b);
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->provider, "bundle");
  EXPECT_EQ(tables->hd_table.size(), 4096u);
  EXPECT_EQ(tables->colour.lut3d.size(), 98304u);
  EXPECT_EQ(lines.summaries(), std::vector<std::string>{"INFO ostrel::legacy::tables legacy tables: bundle, no subject step"});
}

TEST(FullBundleLoad, WithProviderAndSubjectStep) {
  ostrel::testing::LogCapture lines;
  Bundle b = full_test_bundle();
  b.provider = "darkroom";
  b.params.skin_map.assign(64, I64List(64, 2));
  b.faces.templates_10.assign(4, std::vector<I64List>(10, I64List(10, 650)));
  b.faces.templates_20.assign(4, std::vector<I64List>(20, I64List(20, 650)));
  const auto tables = load_file("full-with-subject.json", b);
  ASSERT_TRUE(tables.has_value());
  EXPECT_TRUE(has_subject_step(*tables));
  EXPECT_EQ(tables->templates_20.size(), 4u);
  EXPECT_EQ(lines.summaries(), std::vector<std::string>{"INFO ostrel::legacy::tables legacy tables: darkroom"});
}

TEST(FullBundleLoad, ValidationMessageAfterThePath) {
  ostrel::testing::LogCapture lines;
  Bundle b = full_test_bundle();
  b.colour.lut3d[1][4][4].push_back(7);
  std::string path;
  EXPECT_FALSE(load_file("full-long-cube-row.json", b, &path).has_value());
  EXPECT_EQ(lines.summaries(), std::vector<std::string>{"WARN ostrel::legacy::tables legacy tables: parsing " + path + ": lut3d row has 33 entries"});
}

}  // namespace
}  // namespace ostrel::legacy
