// Merging the records of another library's "film_db.json" or
// "processing_profiles.json" into this library's, record by record, by
// their string "id". Both are handled as generic JSON documents, so members
// this program does not know survive the merge.
#pragma once

#include "library/library_transfer_records.h"
#include "records/json_value.h"

#include <set>
#include <string>

namespace ostrel::library {

struct RecordMergeOutcome {
  TransferCounts counts;
  std::set<std::string> imported_ids;  // every id that came with the import
};

// Merges the array `imported` into the array under `key` of `library` (an
// object; a missing or non-array member becomes an empty array first). An
// element that is no object with a string "id" is passed over. A record
// whose id the library has already is replaced in place when `replace` is
// set and otherwise left; any other is appended.
RecordMergeOutcome merge_records(records::Value& library, const char* key, const records::Value& imported,
                                 bool replace);

// A film type has one default profile: after a merge, each film id stays in
// the "film_ids" of the first profile that lists it, in an order where the
// imported profiles come first when `replace` is set and last otherwise
// (array order within each group). The array keeps its order; elements
// that are not strings stay.
void deduplicate_film_defaults(records::Value& profiles, const std::set<std::string>& imported_ids, bool replace);

}  // namespace ostrel::library
