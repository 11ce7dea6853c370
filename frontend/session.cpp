/*
 * Runs one game for the app: opening boots the machine and copies its first picture, then
 * App::start_session wires in streams, clock, title, audio, slots and an optional resume before
 * handing the session to the app. Pause and fast forward share one rule: whenever the pace
 * changes, queued sound is dropped and the pacer and fps meter restart from now, so nothing tries
 * to catch up on time that ran at another speed. Loading a state, from a slot or from the resume
 * point in slot 9, also clears the rewind history.
 */
#include "frontend/session.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "base/error.h"
#include "core/machine_options.h"
#include "frontend/app.h"
#include "frontend/environment.h"
#include "frontend/glue.h"
#include "frontend/pixels.h"
#include "frontend/settings_update.h"
#include "veskel-ui/unicase.h"

namespace tovrane {

namespace fs = std::filesystem;

namespace session {

// Example: 3600 frames at about 59.94 frames a second are 60.06 seconds, rounded to 60. The
// literal rounds to 2^64 as a double, so any count at or beyond it saturates instead of
// overflowing the cast.
u64 play_seconds(u64 frames) {
  const double s = std::round(static_cast<double>(frames) / kEmulatedFps);
  return s >= 18446744073709551615.0 ? std::numeric_limits<u64>::max() : static_cast<u64>(s);
}

bool from_older_version(std::string_view problem) {
  return problem.find("state format") != std::string_view::npos ||
         problem.find("save state version") != std::string_view::npos;
}

std::string load_failure_notice(u8 slot, const SlotError& error) {
  const std::string n = std::to_string(slot);
  if (error.kind == SlotError::Empty) return "Slot " + n + " is empty";
  if (from_older_version(error.text()))
    return "Slot " + n + " is from an older version of Tovrane; started fresh";
  return "Couldn't load slot " + n + "; started fresh";
}

}  // namespace session

Session Session::open(const fs::path& image, const std::optional<fs::path>& ms_folder) {
  MachineOptions options = main::machine_options_from_environment();
  options.ms_root = ms_folder;
  Session s(Machine::open(image.string(), options));
  s.image_path = image;
  s.ms_folder = ms_folder;
  pixels::copy_picture(s.psp, s.picture);
  return s;
}

std::ostream& Session::out_stream() const {
  return out ? *out : std::cout;
}

std::ostream& Session::err_stream() const {
  return err ? *err : std::cerr;
}

void Session::reset_clocks() {
  const Instant now = clock->now();
  pacer.deadline = now;
  fps.frames = 0;
  fps.start = now;
}

void Session::drop_queued_sound() {
  if (audio_out) audio_out->ring->clear();
}

void Session::apply_fast_forward() {
  // Fast forward is in force only while its switch is on and the game runs; sound queued and
  // deadlines set at the old speed are dropped only when that state changes.
  ff_active = ff_on && !paused;
  if (ff_active != ff_applied) {
    drop_queued_sound();
    reset_clocks();
    ff_applied = ff_active;
  }
}

void Session::pause() {
  paused = true;
  ff_active = false;
  // Without a fast forward in force the clocks are left alone here; resume and leave_screen
  // restart them when the game runs again.
  if (ff_applied) {
    drop_queued_sound();
    reset_clocks();
    ff_applied = false;
  }
}

void Session::write_controller() {
  psp.set_buttons(pad_buttons);
  psp.set_stick(pad_x, pad_y);
}

void Session::notice(const std::string& text) {
  out_stream() << text << "\n";
  notice_text = text;
  notice_at = clock->now();
}

std::string Session::status_line() const {
  std::string line = "Tovrane \u00b7 " + title;
  if (paused) {
    line += " \u00b7 paused";
  } else if (ff_active) {
    line += " \u00b7 fast forward " + std::to_string(static_cast<long long>(std::llround(fps.fps))) + " fps";
  }
  return line;
}

void Session::catch_up_audio(std::vector<u32>& frames) {
  sound_scratch.clear();
  psp.drain_audio(sound_scratch);
  // Samples come left, right, left, right; casting through u16 keeps a negative sample from
  // filling the high half, e.g. left -1 and right 1 pack to 0x0001FFFF. A lone trailing sample is
  // dropped.
  for (size_t i = 0; i + 1 < sound_scratch.size(); i += 2) {
    frames.push_back(static_cast<u16>(sound_scratch[i]) |
                     (u32{static_cast<u16>(sound_scratch[i + 1])} << 16));
  }
}

void Session::resume(bool load) {
  resume_picture.reset();
  if (paused) {
    paused = false;
    reset_clocks();
  }
  apply_fast_forward();
  if (!load) return;
  // Slot 9 holds the resume point, the same slot start_session reads.
  std::variant<Slot, SlotError> loaded = glue::load_state(*this, path, 9);
  if (const SlotError* e = std::get_if<SlotError>(&loaded)) {
    err_stream() << "resume: " << e->text() << "\n";
    notice("Couldn't resume");
    return;
  }
  // The loaded state replaces the timeline, so rewind history and sound from before it are
  // discarded.
  stop_reported = false;
  rewind_ring.clear();
  drop_queued_sound();
  reset_clocks();
  notice("Resumed where you left off");
}

void Session::save_slot(u8 slot) {
  Slot saved = glue::save_state(*this, path, slot, session::play_seconds(psp.vblank_count()));
  slots::put(slots, std::move(saved));
}

std::optional<SlotError> Session::load_slot(u8 slot) {
  std::variant<Slot, SlotError> loaded = glue::load_state(*this, path, slot);
  if (SlotError* e = std::get_if<SlotError>(&loaded)) return std::move(*e);
  slots::put(slots, std::move(std::get<Slot>(loaded)));
  stop_reported = false;
  rewind_ring.clear();
  drop_queued_sound();
  reset_clocks();
  return std::nullopt;
}

// ---- The App's side of a session ----

void App::start_session(const fs::path& image, bool resume) {
  std::ostream& o = out ? *out : std::cout;
  std::ostream& e = err ? *err : std::cerr;
  std::error_code ec;
  fs::create_directories(ms_dir, ec);
  if (ec) e << "warning: memory stick " << ms_dir.string() << ": " << ec.message() << "\n";

  Session s = Session::open(image, ms_dir);
  s.out = out;
  s.err = err;
  s.clock = clock;
  s.path = image;

  const std::optional<SfoRecords> sfo = s.psp.param_sfo();
  const std::optional<std::string> sfo_title = sfo ? game_file::sfo_text(*sfo, "TITLE") : std::nullopt;
  const std::optional<std::string> disc_id = sfo ? game_file::sfo_text(*sfo, "DISC_ID") : std::nullopt;
  s.code = glue::disc_key(disc_id, glue::image_kind(image));
  const std::string& key = s.code;
  // A blank or missing SFO title falls back to the title glue finds from the image, then to the
  // game key.
  if (sfo_title && !unicase::trim(*sfo_title).empty()) {
    s.title = *sfo_title;
  } else if (std::string t = glue::game_title(image); !t.empty()) {
    s.title = std::move(t);
  } else {
    s.title = key;
  }
  o << "game: " << s.title << " [" << key << "]\n";

  s.slots = slots::list(image);

  // A missing host or a failing device only costs the sound: the session runs with audio_out
  // empty.
  if (settings.audio != SoundMode::Off) {
    try {
      if (!audio_host) throw Error("no audio output on this system");
      s.audio_out.emplace(
          AudioOutput::open(*audio_host, settings.audio == SoundMode::Muted, settings.audio_device));
      s.audio_out->ring->set_gain(app::volume_gain(settings.volume));
    } catch (const Error& failure) {
      e << "warning: audio unavailable (" << failure.text() << "); running without sound\n";
    }
  }

  const Instant now = clock->now();
  s.fps.start = now;
  s.pacer.deadline = now;
  s.last_present = now;
  s.last_title = now;
  s.started_at = now;
  s.audio_frames.reserve(4096);
  s.rewind_ring.capacity = app::rewind_capacity(settings.rewind_seconds);

  game_screen.hits.clear();
  game_screen.panel = GamePanel::NoPanel;
  game_screen.focus = 0;

  // A resume point read with a problem is reported and shown as a notice; a read that returns a
  // SlotError starts the game fresh without a word.
  if (resume && settings.resume != ResumePolicy::Off) {
    std::variant<Slot, SlotError> point = slots::read(image, 9);
    if (Slot* slot = std::get_if<Slot>(&point)) {
      if (!slot->problem) {
        if (settings.resume == ResumePolicy::Always) {
          s.resume(true);
        } else {
          // Ask leaves the game paused on its first frame, showing the resume point's thumbnail
          // until the prompt is answered through resume.
          s.pause();
          s.resume_picture = pixels::from_rgb15(slot->thumbnail);
          game_screen.panel = GamePanel::ResumePrompt;
        }
      } else {
        e << "resume: " << *slot->problem << "\n";
        std::variant<Slot, SlotError> again = slots::read(image, 9);
        if (Slot* second = std::get_if<Slot>(&again); second && second->problem) {
          s.notice(session::from_older_version(*second->problem)
                       ? "Couldn't resume: the save state is from an older version of Tovrane"
                       : "Couldn't resume: the save state is damaged");
        }
      }
    }
  }

  title_set = false;
  const Slot* newest = slots::newest(s.slots);
  // The selected slot starts on the newest saved one, or 1 when there are none.
  slot = newest ? newest->number : 1;
  session.reset();
  session.emplace(std::move(s));
  screen = Screen::game();
}

void App::open_settings(bool return_to_game) {
  // The game stands still while settings are shown.
  if (session) session->pause();
  app::open_settings_screen(*this, session ? std::optional(session->path) : std::nullopt);
  screen = Screen::settings(return_to_game);
}

void App::leave_screen(bool to_game) {
  if (to_game && session) {
    const bool was_paused = session->paused;
    // A game panel still open, such as the resume prompt, keeps the game paused; unpausing
    // restarts the clocks so the time spent away is not caught up.
    session->paused = game_screen.panel != GamePanel::NoPanel;
    if (was_paused && !session->paused) session->reset_clocks();
    session->apply_fast_forward();
    screen = Screen::game();
  } else {
    screen = Screen::library();
  }
}

}  // namespace tovrane
