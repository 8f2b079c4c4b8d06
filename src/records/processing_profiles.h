// The library's processing profiles ("processing_profiles.json"): named,
// saved grades, each the default of any number of film types. One bad
// value anywhere refuses the whole file; unknown keys are skipped and not
// kept.
#pragma once

#include "records/grade.h"
#include "records/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The levels of a channel in a profile: the keys, defaults and rules of
// LevelsSnap under a name of its own.
struct ProfileLevels {
  float black = 0.0f;
  float white = 255.0f;
  float gamma = 1.0f;
  float crossover = 0.0f;
  friend bool operator==(const ProfileLevels&, const ProfileLevels&) = default;
};

struct ProcessingProfile {
  std::string id;          // version-4 UUID, lower case with hyphens; kept on every save
  std::string created_at;  // RFC 3339 UTC with "+00:00"; kept on every save
  std::string name;
  ProfileLevels master;
  ProfileLevels r;
  ProfileLevels g;
  ProfileLevels b;
  Correction correction;
  std::vector<std::string> film_ids;  // film database ids this profile is the default for
  friend bool operator==(const ProcessingProfile&, const ProcessingProfile&) = default;
};

struct ProfileDb {
  std::vector<ProcessingProfile> profiles;
  friend bool operator==(const ProfileDb&, const ProfileDb&) = default;
};

inline const auto& describe(records::RecordTag<ProfileLevels>) {
  using namespace records;
  static const auto desc = record<ProfileLevels>("ProfileLevels",
                                                 required("black", &ProfileLevels::black),
                                                 required("white", &ProfileLevels::white),
                                                 required("gamma", &ProfileLevels::gamma),
                                                 defaulted("crossover", &ProfileLevels::crossover, 0.0f));
  return desc;
}

inline const auto& describe(records::RecordTag<ProcessingProfile>) {
  using namespace records;
  static const auto desc = record<ProcessingProfile>("ProcessingProfile",
                                                     required("id", &ProcessingProfile::id),
                                                     required("created_at", &ProcessingProfile::created_at),
                                                     required("name", &ProcessingProfile::name),
                                                     required("master", &ProcessingProfile::master),
                                                     required("r", &ProcessingProfile::r),
                                                     required("g", &ProcessingProfile::g),
                                                     required("b", &ProcessingProfile::b),
                                                     defaulted("correction", &ProcessingProfile::correction, Correction{}),
                                                     defaulted("film_ids", &ProcessingProfile::film_ids));
  return desc;
}

inline const auto& describe(records::RecordTag<ProfileDb>) {
  using namespace records;
  static const auto desc = record<ProfileDb>("ProfileDb", required("profiles", &ProfileDb::profiles));
  return desc;
}

// The value of the "profiles" member at the reader's place: an array of
// profiles, each an object or an array. Anything but an array is refused
// with "a sequence"; on failure the reader holds the first error.
bool read_processing_profile(records::Reader& r, std::vector<ProcessingProfile>& out);

// The member `key` of the open object: black, white, gamma, crossover.
void write_profile_levels_member(records::JsonWriter& w, std::string_view key, const ProfileLevels& levels);

}  // namespace ostrel
