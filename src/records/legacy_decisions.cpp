/*
 * Renders a roll's decisions through the general record writer, write_json().
 */
#include "records/legacy_decisions.h"

namespace ostrel {

std::string roll_decisions_to_pretty_json(const RollDecisions& decisions) { return records::write_json(decisions); }

}  // namespace ostrel
