// Threads for programs that watch how waits on kernel objects end: starting them, letting them run
// until they wait, and a callback delivered during a wait.
#pragma once

#include "psp.h"

/// What a waiting thread is started with; a program's job puts its own words after it.
typedef struct {
  const char* name;
  int id;       // the object waited on
  u32 timeout;  // microseconds; 0: none
  int cb;       // wait with callbacks, owning the callback spawn_and_notify plans
} Waiter;

/// The first steps of a waiting thread: owns the planned callback when `w` waits with callbacks, and
/// gives the time-out to wait with, kept at `t` (0: none).
u32* begin_wait(const Waiter* w, u32* t);
/// Starts a thread of `entry` named after the waiter that begins the `len` bytes of `job`, with a copy of
/// them, and lets it run until it waits.
void start_waiter(ThreadEntry entry, int priority, const Waiter* job, u32 len);

/// Starts a thread whose job makes it call own_callback and then wait with callbacks; once it waits,
/// notifies that callback with argument 5 and lets it run. The thread's id.
int spawn_and_notify(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len, CallbackFunc fn,
                     u32 common);
/// Gives the calling thread the callback spawn_and_notify was asked for.
void own_callback(void);
/// A callback that prints its arguments and stays registered.
int report_callback(int count, int arg, void* common);
/// Creates and starts a thread with a copy of `len` bytes at `arg`.
int spawn(const char* name, ThreadEntry entry, int priority, const void* arg, u32 len);
/// Lets every less urgent thread run until it waits: a delay of 1 ms.
void settle(void);
