// The maker's addresses that the window opens or shows: built-in settings.
#pragma once

#include <array>
#include <string_view>

namespace ostrel::gui {

// The release manifest, the primary address first.
inline constexpr std::array<std::string_view, 2> builtin_manifest_urls{
    "https://releases.ostrel.app/latest.json",
    "https://ostrel-releases.dervo.engineering/latest.json",
};
inline constexpr std::string_view download_page_url = "https://ostrel.app/download";
inline constexpr std::string_view install_script_url = "https://ostrel.app/install.sh";
// The privacy page, at its section on logs.
inline constexpr std::string_view privacy_page_url = "https://ostrel.app/privacy#logs";

}  // namespace ostrel::gui
