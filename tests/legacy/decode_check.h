// Decoding a record of the tables both ways, from the text of a file and
// from a parsed value, for tests that compare the two routes' outcomes.
#pragma once

#include "records/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::legacy::testing {

// A JSON document that keeps its keys in the order they were written, to
// build test input from a record's file form.
using Doc = nlohmann::ordered_json;

template <class R>
Doc doc_of(const R& record) {
  return Doc::parse(records::write_json(record));
}

// The array form of a record given in its object form: the values in
// declaration order.
inline Doc array_form(const Doc& object) {
  Doc array = Doc::array();
  for (const auto& item : object.items()) array.push_back(item.value());
  return array;
}

// The same object with its keys in the opposite order.
inline Doc reversed(const Doc& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  Doc out = Doc::object();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) out[*it] = object[*it];
  return out;
}

// The text of an object whose `key` is given twice, the first time first.
inline std::string with_key_twice(const Doc& object, const std::string& key) {
  return "{\"" + key + "\":" + object[key].dump() + "," + object.dump().substr(1);
}

// The text route's message without its place; a message without a place
// is returned marked, so that a comparison shows it.
inline std::string without_place(const std::string& message) {
  static const std::regex place(R"( at line \d+ column \d+$)");
  std::smatch m;
  if (!std::regex_search(message, m, place)) return message + " [no place]";
  return message.substr(0, static_cast<size_t>(m.position(0)));
}

// What each route made of a document: empty when it decoded.
struct Outcome {
  std::string text;
  std::string value;
};

template <class R>
Outcome decode_both(const std::string& json, R* text_record = nullptr, R* value_record = nullptr) {
  Outcome out;
  auto from_text = records::read_json<R>(json);
  if (!from_text.ok()) out.text = without_place(from_text.error().message);
  else if (text_record) *text_record = std::move(from_text).value();
  auto value = records::parse_json(json);
  if (!value.ok()) {
    out.value = "[not JSON] " + value.error().message;
    return out;
  }
  auto from_value = records::from_value<R>(*value);
  if (!from_value.ok()) out.value = from_value.error().message;
  else if (value_record) *value_record = std::move(from_value).value();
  return out;
}

// Both routes read `doc` as `expected`.
template <class R>
void expect_reads(const Doc& doc, const R& expected) {
  R from_text{}, from_value{};
  const Outcome o = decode_both<R>(doc.dump(), &from_text, &from_value);
  EXPECT_EQ(o.text, "") << doc.dump();
  EXPECT_EQ(o.value, "") << doc.dump();
  EXPECT_TRUE(from_text == expected) << doc.dump();
  EXPECT_TRUE(from_value == expected) << doc.dump();
}

// A change to a record's document and the message both routes give for it;
// `value_message` where the value route words it otherwise.
struct RefusedCase {
  const char* name;
  std::function<void(Doc&)> change;
  std::string message;
  std::string value_message = {};
};

// Each case applied to `start` and decoded by `decode`.
inline void expect_refused_by(const std::function<Outcome(const std::string&)>& decode, const Doc& start,
                              const std::vector<RefusedCase>& cases) {
  for (const RefusedCase& c : cases) {
    Doc doc = start;
    c.change(doc);
    const Outcome o = decode(doc.dump());
    EXPECT_EQ(o.text, c.message) << c.name;
    EXPECT_EQ(o.value, c.value_message.empty() ? c.message : c.value_message) << c.name;
  }
}

template <class R>
void expect_refused(const Doc& start, const std::vector<RefusedCase>& cases) {
  expect_refused_by([](const std::string& json) { return decode_both<R>(json); }, start, cases);
}

// The messages of a surplus element: "trailing characters" from text, the
// full length from a value.
inline RefusedCase surplus(const char* name, std::function<void(Doc&)> change, size_t full_length) {
  return RefusedCase{name, std::move(change), "trailing characters",
                     "invalid length " + std::to_string(full_length) + ", expected fewer elements in array"};
}

}  // namespace ostrel::legacy::testing
