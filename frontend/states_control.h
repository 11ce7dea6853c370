#pragma once
// What the save-states screen does with one iteration's input: moving the selection through the rows of
// three, the wheel, clicks on frames and buttons, the delete dialog and leaving. The App carries out the
// action it returns (loading and saving need the running game); deleting is here.

#include <filesystem>
#include <iosfwd>
#include <span>

#include "base/types.h"
#include "frontend/frame_input.h"
#include "frontend/screens/states.h"
#include "veskel-app/slots.h"

namespace tovrane::states_control {

enum class StatesAction : u8 { None, Load, Save, Delete };

struct StatesOutcome {
  StatesAction action = StatesAction::None;
  bool leave = false;  // Esc or Back: the screen is left and its record dropped
  u8 slot = 1;         // the App's selected slot from now on
};

/// One update of the screen's record from the input, for the game's slot list; `in_game` says a session
/// runs (saving needs one).
StatesOutcome update(StatesScreen& screen, const FrameInput& input,
                     std::span<const std::optional<Slot>> slots, bool in_game);

/// Deletes slot `number` of the game and drops it from the slot lists given, reporting on the streams.
void delete_slot(const std::filesystem::path& game, u8 number, SlotList* session_slots,
                 SlotList* library_slots, std::ostream& out, std::ostream& err);

}  // namespace tovrane::states_control
