// The state of the library location controller: which of its windows shows
// (a confirmation of a chosen folder, a running move, or a message). At most
// one shows in a frame; absent, none does.
#pragma once

#include "base/chan.h"
#include "base/thread.h"
#include "library/library_move.h"
#include "library/transfer_progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::gui {

// The shared progress of a move: status text, bytes copied and to copy, and
// the cancel flag.
using MoveProgress = library::TransferProgress;

struct LibraryDialog {
  // A chosen folder was accepted; the confirmation asks what to do with it.
  struct Confirm {
    std::filesystem::path target;  // the folder that would become the library
    bool is_library = false;       // it holds a library already
    bool on_network_drive = false;
    std::optional<std::filesystem::path> current;  // absent: the library is unavailable
    uint64_t current_size = 0;                     // bytes; 0 without `current`
  };
  // A move runs on its own thread, which sends one event.
  struct Moving {
    chan::Receiver<library::LibraryMoveEvent> events;
    std::filesystem::path from;
    std::filesystem::path to;
    std::shared_ptr<MoveProgress> progress;
    Thread thread;  // joined when the state goes, after its event came
  };
  // A result or a refusal.
  struct Message {
    bool error = false;
    std::string text;
  };

  std::variant<Confirm, Moving, Message> state;
};

}  // namespace ostrel::gui
