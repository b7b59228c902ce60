#pragma once
// The one-byte answer to a classic write that a caller sent itself (the by-code write, the
// stages of the calibration password writes).

// Reads the answer into RxBuffer[0] and judges it: ACK gives true with nothing shown. Up to
// two leading DEL bytes are skipped; a third in a row counts as an unexpected byte. Every
// other outcome is shown in the main status bar and gives false: no byte (also after a DEL)
// 16, CAN 17, NAK 101, any other byte 18 (which also raises the warning window).
bool WaitAck();
