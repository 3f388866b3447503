// Hooks for end-to-end checks under a virtual X server, driven by environment variables; inert
// unless VELLOX_SCREENSHOT is set.
#pragma once

class AppDelegate;

void runEndToEndHooks(AppDelegate& delegate);

// For the file-manager commands: screenshots of the progress window and the creation sheet
// (VELLOX_E2E_SHELL_SHOT, VELLOX_E2E_SHEET_SHOT), and the sheet confirmed as it stands when
// VELLOX_E2E_CONFIRM_SHEET is set.
void runEndToEndShellHooks();
