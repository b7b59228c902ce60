#pragma once
// The one-byte answer to a request that asks only for acceptance: a classic write a caller sent
// itself (the by-code write, the stages of the calibration password writes) and the frames by
// ID number and of the density.

class LineLossWatch;

// Judges a first reply byte as ReadFirstReplyByte gives it (-1: none came): ACK gives true with
// nothing shown. Every other outcome is shown in the main status bar and gives false: no byte
// 16, CAN 17, NAK 101, any other byte 18 (which also raises the warning window); no byte on a
// line that `exchange` (the watch over the exchange) found gone 23.
bool AckOrShown(int reply, const LineLossWatch& exchange);

// Reads the answer into RxBuffer[0] and judges it as AckOrShown does. Up to two leading DEL
// bytes are skipped (also after a DEL, no byte is 16, or 23 when the read found the line gone);
// a third in a row counts as an unexpected byte.
bool WaitAck();
