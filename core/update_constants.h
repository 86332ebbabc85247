#pragma once

#include "core/constants.h"

// Names the update hand-over needs.

namespace constants {

// The updater program, started from the program folder.
inline constexpr char kUpdaterExecutable[] = "Plinthor";
// The program's name: web window title, tray tool tip, and the image name that the update
// hand-over ends.
inline constexpr char kAppBaseName[] = "zephrin";
// The executable the hand-over ends (the program's own file name on this platform).
inline constexpr auto& kAppExecutable = kProgramName;

}  // namespace constants
