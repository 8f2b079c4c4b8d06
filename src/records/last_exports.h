// "last_exports.json" in the per-user folder: where the program's last
// frame export and its last library archive went. A run killed while it
// wrote one leaves its working files there, outside the library, and the
// next start looks in those two places for them.
#pragma once

#include "records/record.h"

#include <string>

namespace ostrel {

struct LastExports {
  std::string frames_folder;  // the folder the last frame export wrote into; empty: none
  std::string archive;        // the last library archive's path; empty: none
  friend bool operator==(const LastExports&, const LastExports&) = default;
};

inline const auto& describe(records::RecordTag<LastExports>) {
  using namespace records;
  static const auto desc = record<LastExports>("LastExports", defaulted("frames_folder", &LastExports::frames_folder),
                                               defaulted("archive", &LastExports::archive));
  return desc;
}

}  // namespace ostrel
