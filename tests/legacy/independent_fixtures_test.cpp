// The tables' records read from fixtures that tests/legacy/data/records/
// make_fixtures.py writes from the records' declared field order and
// built-in values, not from the writer under test: a field moved in a
// record's description reads a neighbour's value from the array form, and
// a built-in value that drifted reads differently, and either fails here.
#include "legacy/tables/bundle.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::legacy {
namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(OSTREL_SOURCE_DIR) / "tests/legacy/data/records";

std::string fixture(const std::string& name) {
  std::ifstream in(fixtures / name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every value of the bundle differs from every other, so two fields that
// trade places in any record's order read differently from the array form
// than from the object form, which is matched by key.
TEST(IndependentFixtures, ANumberedBundleReadsAlikeFromBothForms) {
  auto from_object = decode_bundle_text(fixture("bundle-numbered-object.json"));
  ASSERT_TRUE(from_object.ok()) << from_object.error().message;
  auto from_array = decode_bundle_text(fixture("bundle-numbered-array.json"));
  ASSERT_TRUE(from_array.ok()) << from_array.error().message;
  EXPECT_TRUE(*from_array == *from_object);
  EXPECT_EQ(records::write_json(*from_array), records::write_json(*from_object));

  auto value = records::parse_json(fixture("bundle-numbered-array.json"));
  ASSERT_TRUE(value.ok());
  auto from_value = decode_bundle_value(*value);
  ASSERT_TRUE(from_value.ok()) << from_value.error().message;
  EXPECT_TRUE(*from_value == *from_object);
}

template <class R>
void expect_builtin(const std::string& name, const R& builtin) {
  auto read = records::read_json<R>(fixture(name));
  ASSERT_TRUE(read.ok()) << name << ": " << read.error().message;
  EXPECT_TRUE(*read == builtin) << name;
  EXPECT_EQ(records::write_json(*read), records::write_json(builtin)) << name;
}

TEST(IndependentFixtures, BuiltInValuesReadFromTheirArrayForms) {
  expect_builtin("constants-builtin-array.json", testing::builtin_constants());
  expect_builtin("params-builtin-array.json", builtin_params_without_curves());
  expect_builtin("key-widths-builtin-array.json", builtin_key_widths());
  expect_builtin("scanner-builtin-array.json", builtin_scanner());
}

}  // namespace
}  // namespace ostrel::legacy
