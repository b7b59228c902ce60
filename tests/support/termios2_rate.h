#pragma once
// A terminal's rate as its driver keeps it through termios2, asked directly, so a test can
// tell an odd rate that was applied from one that was refused. <asm/termbits.h> cannot share
// a file with <termios.h>, hence this pair.

#include <cstdint>

// Sets both directions of `fd` to `baud` (BOTHER); true when the driver took the call and
// reports that rate back.
bool SetTermios2Rate(int fd, uint32_t baud);
// The output rate the driver reports; 0 when it cannot tell.
uint32_t Termios2Rate(int fd);
