// Export names from templates: text with tokens in braces ("{frame:03}",
// "{film}") whose values the export screens supply. The result is always one
// plain name of the file system: no separators, no "..", nothing that is not
// a letter, a digit, a space, "-", "." or "_".
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::library {

// (token name, value) pairs; the first pair of a name wins.
using NameTokenValues = std::vector<std::pair<std::string, std::string>>;
using NameValueTransform = std::function<std::string(std::string_view)>;

// Renders `name_template` with the tokens' values. "{name:0N}" and
// "{name:N}" pad a numeric value with zeros to N digits; any other value, or
// a token without a width, goes through `transform`. Unknown tokens vanish,
// an unclosed "{" is kept as text. Runs of " ", "-" and "_" collapse to
// their first character, the whole is sanitised as a file name and trimmed
// of separators and dots; an empty result gives `fallback` unchanged.
// Widths above 65535 are capped there.
std::string file_name_template_render(std::string_view name_template, const NameTokenValues& tokens,
                                      std::string_view fallback, const NameValueTransform& transform);

// `base` followed by ".{extension}" (nothing when the extension is empty),
// or, when an earlier name of the same export took that, the first of
// "{base}-2", "{base}-3", … that is free, before the extension.
std::string first_free_name(std::string_view base, std::string_view extension, const std::set<std::string>& taken);

// Trims white space; letters and digits of any script, " ", "-", "." and
// "_" stay, every other character becomes "_"; trims white space again.
std::string sanitize_file_name_token(std::string_view text);

// White-space runs become one "-" (none at the ends); then only letters and
// digits of any script, "-", "." and "_" stay.
std::string sanitize_folder_name_token(std::string_view text);

}  // namespace ostrel::library
