// What the Scan pane's film, aspect and option rows remember between
// frames, beside the choices AppState already holds (film_choice,
// new_roll_aspect, the option switches).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {

class FilmSurface;

// The Type of the Auto film, handed to the film-base search.
enum class AutoFilmType : uint8_t { detect, colour_negative, black_and_white };

struct FilmPaneState {
  AutoFilmType auto_film_type = AutoFilmType::detect;
  std::optional<size_t> pending_film_delete;  // the film waiting in "Confirm Delete"
  bool custom_aspect_open = false;
  std::string custom_aspect_width;
  std::string custom_aspect_height;
  // The photographer changed the Aspect; the open roll takes it next.
  bool aspect_changed = false;
  // The film window's native window while it is open (interface thread).
  std::shared_ptr<FilmSurface> surface;
};

}  // namespace ostrel::gui
