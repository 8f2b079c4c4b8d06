/*
 * Passes profile lists and single levels records on to the generic record functions, which apply
 * the field rules.
 */
#include "records/processing_profiles.h"

namespace ostrel {

bool read_processing_profile(records::Reader& r, std::vector<ProcessingProfile>& out) { return records::read(r, out); }

void write_profile_levels_member(records::JsonWriter& w, std::string_view key, const ProfileLevels& levels) {
  records::write_member(w, key, levels);
}

}  // namespace ostrel
