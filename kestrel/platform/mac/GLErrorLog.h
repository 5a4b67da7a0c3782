#pragma once
// The GPU presentation's one GL error check: a pending error is written to the player's log in
// the OPENGL category as an error (its code negated), "GL Error: 0x%x".
#include <cstdint>

// Reads glGetError; answers the error logged, 0 when none was pending.
uint32_t ReportGLError();
// Logs an error already read.
void LogGLError(uint32_t error);
