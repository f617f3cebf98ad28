#pragma once
// The module's own sinks of the logging front: the panel's daily debug file, the panel's event
// log and the console.

// When the module loads: attaches them to the front, and lets them go in the ordered unload
// (the event source first, the sinks last of all).
void attachLogSinks() noexcept;
