/*
 * Describes the log upload state to the record layer and turns it to and from JSON text through
 * the generic reader and writer.
 */
#include "records/log_upload_state.h"

#include "records/record.h"

namespace ostrel::records {

inline const auto& describe(RecordTag<LogUploadState>) {
  // "State" is the name that error messages show, as in "struct State". No field is required, so
  // "{}" reads as unanswered, with an empty machine and no sent files.
  static const auto desc = record<LogUploadState>("State",                      //
                                                  optional("send", &LogUploadState::send),
                                                  defaulted("machine", &LogUploadState::machine),
                                                  defaulted("sent", &LogUploadState::sent));
  return desc;
}

// See location_pointer.cpp: GCC 12's -Warray-bounds on the unknown-keys branch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

Result<LogUploadState> read_log_upload_state_json(std::string_view text) { return read_json<LogUploadState>(text); }

std::string log_upload_state_json(const LogUploadState& state) { return write_json(state); }

#pragma GCC diagnostic pop

}  // namespace ostrel::records
