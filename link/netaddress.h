#pragma once
// Network addresses and ID numbers typed as text: the checks every window that takes them
// from an edit goes through.

#include <cstdint>
#include <optional>

#include <QString>

#include "platform/numbertext.h"

// A network address typed as text: 1 to 255, or -1 after showing why (27 empty, 28 not a
// number, 29 out of range).
int ParseNetAddress(const QString& text);
// Decimal text of an int.
QString IntText(int value);

// A whole number as text: an optional sign and decimal digits, nothing around them; nothing
// for any other text or one beyond 64 bits.
std::optional<int64_t> WholeNumberText(const QString& text);
// The largest ID number a device can have; the frames by ID number carry ten digits.
constexpr uint32_t kMaxIdNumber = 4294967295u;

// An ID number typed as text: the text read as a decimal number, 0 when it is none or lies
// outside 1 to kMaxIdNumber.
uint32_t StrToIntOrZero(const QString& text);
