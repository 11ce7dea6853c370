/*
 * Checks SdlPadTable against an SDL virtual game controller. Attaching the controller and pumping
 * events gives it a connected slot that carries SDL's GUID. Axes that were set come back in two
 * forms: as normalized values with y turned to point up, and as raw readings through PadSticks.
 * Detaching the controller frees the slot.
 */
#include "frontend/sdl/pads_sdl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace tovrane {
namespace {

void pump(SdlPadTable& table) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) table.handle_event(event);
}

// Walks every reading that PadSticks yields and returns the first one with the GUID, or nothing
// when no connected pad has it.
std::optional<StickReading> reading_of(const SdlPadTable& table, const PadGuid& guid) {
  PadSticks sticks(table);
  while (std::optional<StickReading> r = sticks.next()) {
    if (r->guid == guid) return r;
  }
  return std::nullopt;
}

TEST(SdlPads, AVirtualControllerPushedRightAndUp) {
  SdlPadTable table;
  const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                               SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(device, 0) << SDL_GetError();
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(device);
  pump(table);
  const std::optional<size_t> index = table.index_of(instance);
  ASSERT_TRUE(index);
  EXPECT_TRUE(table.connected(*index));
  PadGuid guid;
  const SDL_JoystickGUID sdl_guid = SDL_JoystickGetDeviceGUID(device);
  std::memcpy(guid.data(), sdl_guid.data, guid.size());
  EXPECT_EQ(table.guid(*index), guid);

  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(table.controller(*index));
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32767);  // SDL's y grows downwards
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTX, -16384);
  pump(table);

  // Full deflection gives exactly 1.0; LeftY was set to -32767, so the normalized value has its
  // sign flipped.
  EXPECT_EQ(table.axis(*index, PadAxis::LeftX), 1.0f);
  EXPECT_EQ(table.axis(*index, PadAxis::LeftY), 1.0f);  // up
  const std::optional<StickReading> r = reading_of(table, guid);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, *index);
  // The raw readings keep SDL's values and sign; RIGHTY was never set, so it stays 0.
  EXPECT_EQ(r->left_x, 32767);
  EXPECT_EQ(r->left_y, -32767);
  EXPECT_EQ(r->right_x, -16384);
  EXPECT_EQ(r->right_y, 0);

  ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
  pump(table);
  EXPECT_FALSE(table.index_of(instance));
  EXPECT_FALSE(table.connected(*index));
  EXPECT_FALSE(reading_of(table, guid));
}

}  // namespace
}  // namespace tovrane
