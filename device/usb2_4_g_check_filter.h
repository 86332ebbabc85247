#pragma once

// Failed opens and closes of the USB receiver, capped at the limit; at the limit the receiver
// counts as unusable.
struct Usb24gCheckFilter {
    int failureLimit = 5;
    int failureCount = 0;
};
