#pragma once
// The panel's "Debug" switch: levels Info, Warning and Result are written only while it is on.
bool debugSwitchOn() noexcept;
