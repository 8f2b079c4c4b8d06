// A full tables bundle file named by OSTREL_LEGACY_TABLES loads, is
// validated, and the loader logs its one line: the source's name and
// whether the subject step is there, or the validation message.
#include "legacy/tables/loader.h"

#include "base/log.h"
#include "test_bundle.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

using testing::full_test_bundle;

// The messages the loader logs while the object lives.
class LoaderLines {
 public:
  LoaderLines() {
    id_ = log::add_sink([this](std::string_view, const log::Record& r) {
      if (r.target == tables_log_target) lines_.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
    });
  }
  ~LoaderLines() { log::remove_sink(id_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  int id_ = 0;
  std::vector<std::string> lines_;
};

// Writes the bundle to a file and loads it as OSTREL_LEGACY_TABLES names it.
std::optional<LegacyTables> load_file(const std::string& name, const Bundle& bundle, std::string* path_out = nullptr) {
  const auto path = testing::write_test_file(name, records::write_json(bundle));
  if (path_out) *path_out = path.string();
  testing::ScopedEnv env("OSTREL_LEGACY_TABLES", path.string());
  return load_legacy_tables();
}

TEST(FullBundleLoad, WithoutProviderOrSubjectStep) {
  LoaderLines lines;
  Bundle b = full_test_bundle();
  b.provider.clear();
  const auto tables = load_file("full-no-provider.json", b);
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->provider, "bundle");
  EXPECT_EQ(tables->hd_table.size(), 4096u);
  EXPECT_EQ(tables->colour.lut3d.size(), 98304u);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"INFO legacy tables: bundle, no subject step"});
}

TEST(FullBundleLoad, WithProviderAndSubjectStep) {
  LoaderLines lines;
  Bundle b = full_test_bundle();
  b.provider = "darkroom";
  b.params.skin_map.assign(64, I64List(64, 2));
  b.faces.templates_10.assign(4, std::vector<I64List>(10, I64List(10, 650)));
  b.faces.templates_20.assign(4, std::vector<I64List>(20, I64List(20, 650)));
  const auto tables = load_file("full-with-subject.json", b);
  ASSERT_TRUE(tables.has_value());
  EXPECT_TRUE(has_subject_step(*tables));
  EXPECT_EQ(tables->templates_20.size(), 4u);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"INFO legacy tables: darkroom"});
}

TEST(FullBundleLoad, ValidationMessageAfterThePath) {
  LoaderLines lines;
  Bundle b = full_test_bundle();
  b.colour.lut3d[1][4][4].push_back(7);
  std::string path;
  EXPECT_FALSE(load_file("full-long-cube-row.json", b, &path).has_value());
  EXPECT_EQ(lines.lines(), std::vector<std::string>{"WARN legacy tables: parsing " + path + ": lut3d row has 33 entries"});
}

}  // namespace
}  // namespace ostrel::legacy
