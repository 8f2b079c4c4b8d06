#include "gui/widgets/keyboard_hold.h"

#include <imgui_internal.h>

#include <algorithm>

namespace ostrel::gui::ui {
namespace {

struct KeyboardHolder {
  ImGuiID id = 0;      // the holder, in its window's ID stack
  ImGuiID window = 0;  // the root window it is drawn in: its place on the screen
  KeyHold kind = KeyHold::every_key;
};

// The holders of one ImGui context: of the frame before and of this one.
struct KeyboardHolders {
  int frame = -1;
  std::vector<KeyboardHolder> before;
  std::vector<KeyboardHolder> now;
  bool escape = false;        // Escape was pressed in this frame, no text field taking it
  ImGuiID escape_owner = 0;   // the holder it goes to
  bool escape_taken = false;  // its holder took it (drawn again, or asked before drawing)
};

// The holders live with their context and go with it: a later context at
// the same address starts with none.
constexpr ImGuiID holders_hook_owner = 0x6b657973;  // "keys"

void drop_keyboard_holders(ImGuiContext*, ImGuiContextHook* hook) {
  delete static_cast<KeyboardHolders*>(hook->UserData);
}

KeyboardHolders& context_keyboard_holders() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiContextHook& hook : g.Hooks)
    if (hook.Owner == holders_hook_owner && hook.Type == ImGuiContextHookType_Shutdown)
      return *static_cast<KeyboardHolders*>(hook.UserData);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = holders_hook_owner;
  hook.Callback = drop_keyboard_holders;
  hook.UserData = new KeyboardHolders;
  ImGui::AddContextHook(&g, &hook);
  return *static_cast<KeyboardHolders*>(hook.UserData);
}

// The topmost of the frame before's holders: the one whose window stands
// in front (ImGui keeps its windows in the order they are drawn on the
// screen, the front one last); within one window, the last one drawn.
ImGuiID topmost_holder(const std::vector<KeyboardHolder>& holds) {
  const ImVector<ImGuiWindow*>& windows = ImGui::GetCurrentContext()->Windows;
  for (int i = windows.Size - 1; i >= 0; --i) {
    const ImGuiID window = windows[i]->ID;
    for (auto h = holds.rbegin(); h != holds.rend(); ++h)
      if (h->window == window) return h->id;
  }
  return 0;
}

// The holders as this frame has them, the frame before's kept for it.
KeyboardHolders& keyboard_holders() {
  KeyboardHolders& h = context_keyboard_holders();
  const int frame = ImGui::GetFrameCount();
  if (h.frame == frame) return h;
  // A frame that no one asked about held nothing.
  h.before = h.frame == frame - 1 ? std::move(h.now) : std::vector<KeyboardHolder>{};
  h.now.clear();
  h.frame = frame;
  h.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !ImGui::GetIO().WantTextInput;
  h.escape_owner = h.escape ? topmost_holder(h.before) : 0;
  h.escape_taken = false;
  return h;
}

ImGuiID keyboard_hold_id() { return ImGui::GetID("##holds_keyboard"); }

}  // namespace

bool hold_keyboard(KeyHold kind) {
  KeyboardHolders& h = keyboard_holders();
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  const ImGuiID id = keyboard_hold_id();
  if (window != nullptr &&
      std::none_of(h.now.begin(), h.now.end(), [&](const KeyboardHolder& hold) { return hold.id == id; }))
    h.now.push_back({id, window->RootWindow->ID, kind});
  const bool escape = h.escape && h.escape_owner == id;
  h.escape_taken = h.escape_taken || escape;
  return escape;
}

bool escape_here() {
  KeyboardHolders& h = keyboard_holders();
  if (!h.escape) return false;
  const ImGuiID id = keyboard_hold_id();
  return h.escape_owner == id &&
         std::any_of(h.now.begin(), h.now.end(), [&](const KeyboardHolder& hold) { return hold.id == id; });
}

bool escape_goes_to(std::string_view window_name) {
  KeyboardHolders& h = keyboard_holders();
  if (!h.escape || h.escape_owner == 0) return false;
  const ImGuiID window = ImHashStr(window_name.data(), window_name.size());
  const bool escape = std::any_of(h.before.begin(), h.before.end(), [&](const KeyboardHolder& hold) {
    return hold.id == h.escape_owner && hold.window == window;
  });
  h.escape_taken = h.escape_taken || escape;
  return escape;
}

bool keys_with_main_window(bool escape_too) {
  KeyboardHolders& h = keyboard_holders();
  // Escape is the main window's unless a holder stands in this frame or
  // took it: one gone before this frame (closed between the frames) leaves
  // it to the roll.
  if (escape_too) return h.now.empty() && !h.escape_taken;
  const auto holds_keys = [&](const KeyboardHolder& hold) { return hold.kind == KeyHold::every_key; };
  return std::none_of(h.before.begin(), h.before.end(), holds_keys) &&
         std::none_of(h.now.begin(), h.now.end(), holds_keys);
}

std::vector<ImGuiID> keyboard_holding_windows() {
  std::vector<ImGuiID> out;
  for (const KeyboardHolder& hold : keyboard_holders().now) out.push_back(hold.window);
  return out;
}

}  // namespace ostrel::gui::ui
