#pragma once

// Tests of the running system's version, by Qt's operating-system version ordering.
//
// The Bluetooth LE transport runs only where this is true. On Windows that is any version later
// than 8.1; on Linux the transport stands on BlueZ, which always offers LE, so it is true too.
bool isNewerThanWindows8_1();
// True only on a Windows earlier than 10 (the hardware queries then take the older tool).
bool isOlderThanWindows10();
