// Which runs hold which keys and buttons down, so that a stopped run's
// presses can be let go of without touching another run's.
#pragma once

#include <vector>

#include "EmuEvent.h"

namespace RunHolds {

// The run that the calling thread's posts belong to (0: none).
void SetThreadRun(unsigned long nRun);
// Notes an event that the calling thread is about to post.
void Note(const SEmuEvent& event);
// The releases of what the run pressed and nothing released since, save
// what another run pressed too; the run holds nothing afterwards. Button
// releases carry no position.
std::vector<SEmuEvent> Take(unsigned long nRun);

}  // namespace RunHolds
