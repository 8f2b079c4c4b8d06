// Whether the open roll is colour negative film: the only film the Legacy
// conversion, its analysis and the conversion chooser apply to.
#pragma once

#include "records/session.h"

namespace ostrel::gui {

// The roll's record names C-41 film, or no film (read as C-41).
inline bool roll_is_c41(const SessionJson& record) { return !record.film || record.film->process == FilmProcess::c41; }

}  // namespace ostrel::gui
