/*
 * Checks that Russian text with Windows-1251 letters and punctuation converts to one byte per
 * character and back unchanged. A character outside that code page becomes a question mark.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

TEST(CodePage, RoundTripsRussianTextThroughCp1251)
{
    const QString text = QStringLiteral("Прием: Ёё №1 «тест» – ok");
    const QByteArray bytes = ToCp1251(text);
    // One byte per character, with the known places of a few letters.
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(static_cast<unsigned char>(ToCp1251(QStringLiteral("П"))[0]), 0xCF);
    EXPECT_EQ(static_cast<unsigned char>(ToCp1251(QStringLiteral("ё"))[0]), 0xB8);
    EXPECT_EQ(static_cast<unsigned char>(ToCp1251(QStringLiteral("–"))[0]), 0x96);
    EXPECT_EQ(FromCp1251(bytes), text);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(ToCp1251(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
}
