// The names of what killed runs leave behind, for the start's sweeps inside
// the library (leftover_sweep.h) and outside it (outside_leftovers.h).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace ostrel::library {

// ".{name}.tmp-{pid}-{n}": the durable writer's temporary of `name`, of a
// process that no longer runs (never this one); none for any other name.
std::optional<std::string_view> dead_writer_temporary(std::string_view name);

// Whether `name` is one a frame export writes: "{stem}.tiff", ".jpg" or
// ".png" with a stem.
bool is_export_image_name(std::string_view name);

// When an entry was last changed.
std::chrono::system_clock::time_point changed_at(const struct stat& st);

}  // namespace ostrel::library
