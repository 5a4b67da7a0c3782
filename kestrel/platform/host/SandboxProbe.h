#pragma once
// Whether the desktop confines the player to a sandbox: a confined application may not make
// names the whole system shares, so a named semaphore that cannot be made tells of one.

// True when the named semaphore `name` (without the leading slash) cannot be made; one that
// can is closed again at once.
bool NamedSemaphoreRefused(const char* name);
