/*
 * Builds a gtest assertion result that compares two LineSettings field by field and, on failure,
 * lists every differing field with both values instead of stopping at the first.
 */
#pragma once
// A line's settings compared as one value, each field that differs named in the failure:
// EXPECT_TRUE(SameLine(check.settings, {14400, 7, Parity::Odd, StopBits::Two,
// DtrControl::Enable, RtsControl::Toggle})).

#include <string>

#include <gtest/gtest.h>

#include "platform/serialport.h"

inline ::testing::AssertionResult SameLine(const LineSettings& actual, const LineSettings& expected)
{
    std::string differs;
    auto text = [&differs](const char* name, const std::string& got, const std::string& want) {
        if (got != want)
            differs += std::string(" ") + name + " " + got + " (expected " + want + ")";
    };
    auto field = [&text](const char* name, long long got, long long want) {
        text(name, std::to_string(got), std::to_string(want));
    };
    field("baud", actual.baud, expected.baud);
    field("dataBits", actual.dataBits, expected.dataBits);
    // Parity is compared as the single character its value casts to, so a failure prints both
    // sides as characters.
    text("parity", std::string(1, static_cast<char>(actual.parity)), std::string(1, static_cast<char>(expected.parity)));
    // The enums are compared by their integer values, so a failure shows numbers, e.g. ' dtr 0
    // (expected 1)'.
    field("stopBits", static_cast<int>(actual.stopBits), static_cast<int>(expected.stopBits));
    field("dtr", static_cast<int>(actual.dtr), static_cast<int>(expected.dtr));
    field("rts", static_cast<int>(actual.rts), static_cast<int>(expected.rts));
    if (differs.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the line differs:" << differs;
}
