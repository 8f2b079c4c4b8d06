// The temporaries that killed saves of the durable writer (replace_file.h)
// leave beside the files they were to replace.
#pragma once

#include <filesystem>

namespace ostrel {

// A save that was killed leaves its temporary (".{name}.tmp-{pid}-{n}")
// behind, and only the next save into its folder would remove it. This
// removes them now: regular files of that naming whose process no longer
// runs (a link is left alone, and so is its target; an id that runs again,
// perhaps as another program, keeps its files for a later save).
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace ostrel
