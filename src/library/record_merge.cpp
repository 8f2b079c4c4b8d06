/*
 * Merges record arrays by string id and then settles which profile keeps a film id that several
 * list. The merge returns the ids that came with the import, and the second step takes them, with
 * the same `replace` choice, to decide whose claim counts first. It therefore has to run after the
 * merge, on the merged array.
 */
#include "library/record_merge.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace ostrel::library {

namespace {

// Points into `record` instead of copying, so the result holds only while that record is
// unchanged.
const std::string* string_id(const records::Value& record) {
  if (!record.is_object()) return nullptr;
  const auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return nullptr;
  return id->get_ptr<const std::string*>();
}

}  // namespace

RecordMergeOutcome merge_records(records::Value& library, const char* key, const records::Value& imported,
                                 bool replace) {
  RecordMergeOutcome out;
  records::Value& list = library[key];
  if (!list.is_array()) list = records::Value::array();
  for (const auto& record : imported) {
    const std::string* id = string_id(record);
    if (id == nullptr) continue;
    out.imported_ids.insert(*id);
    // The search also sees records appended earlier in this loop, so an id repeated within the
    // import is added once and then replaced or counted as already here.
    const auto same = std::find_if(list.begin(), list.end(), [&](const records::Value& mine) {
      const std::string* mine_id = string_id(mine);
      return mine_id != nullptr && *mine_id == *id;
    });
    if (same == list.end()) {
      list.push_back(record);
      ++out.counts.added;
    } else if (replace) {
      *same = record;
      ++out.counts.replaced;
    } else {
      ++out.counts.already_here;
    }
  }
  return out;
}

void deduplicate_film_defaults(records::Value& profiles, const std::set<std::string>& imported_ids, bool replace) {
  if (!profiles.is_array()) return;
  const auto visited_late = [&](const records::Value& profile) {
    const std::string* id = string_id(profile);
    const bool imported = id != nullptr && imported_ids.contains(*id);
    return imported ? !replace : replace;
  };
  std::vector<size_t> order(profiles.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Indices are sorted, not profiles, so the array keeps its order; the stable sort keeps array
  // order within each group.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return !visited_late(profiles[a]) && visited_late(profiles[b]);
  });
  std::set<std::string> claimed;
  for (const size_t i : order) {
    records::Value& profile = profiles[i];
    if (!profile.is_object()) continue;
    const auto films = profile.find("film_ids");
    if (films == profile.end() || !films->is_array()) continue;
    records::Value kept = records::Value::array();
    for (auto& film : *films) {
      // With lists [a, b] and then [b, c], the second becomes [c]. A repeat within one list goes
      // too.
      if (film.is_string() && !claimed.insert(film.get<std::string>()).second) continue;
      kept.push_back(std::move(film));
    }
    *films = std::move(kept);
  }
}

}  // namespace ostrel::library
