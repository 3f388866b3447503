// Hooks for end-to-end checks under a virtual X server, driven by environment variables; inert
// unless VELLOX_SCREENSHOT is set.
#pragma once

class AppDelegate;

void runEndToEndHooks(AppDelegate& delegate);
