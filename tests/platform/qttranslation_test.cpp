#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/qttranslation.h"
#include "support/test_app.h"

// The test runs with whatever locale the machine has (an English or C one under ctest): the
// catalogue must load by its name, not through the system locale.
TEST(QtTranslation, QtsOwnTextsSpeakRussian)
{
    EnsureTestApplication();
    ASSERT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
    ASSERT_TRUE(InstallQtRussianTranslation());
    const struct { const char* context; const char* source; const char* russian; } texts[] = {
        {"QPlatformTheme", "Cancel", "Отмена"},
        {"QFileDialog", "Look in:", "Перейти к:"},
        {"QLineEdit", "Select All", "Выделить всё"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(QCoreApplication::translate(t.context, t.source).toStdString(), t.russian) << t.source;
}
