/*
 * Checks that ShellOpen reports success only when the xdg-open it starts exits with status zero,
 * and that a local folder is passed as its path while any other URL is passed as its text. Each
 * case gets its own FakePrograms, which provides an xdg-open with the chosen exit status or, for
 * 255, none at all.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QUrl>

#include "platform/shellopen.h"
#include "support/fake_programs.h"
#include "support/test_app.h"

namespace {

// Opens `url` and waits for the answer.
std::optional<bool> Open(const QUrl& url)
{
    // Stays empty if the callback has not run by the time WaitForShellOpens returns, and the test
    // asserts against that.
    std::optional<bool> result;
    ShellOpen(url, [&](bool opened) { result = opened; });
    EXPECT_TRUE(WaitForShellOpens());
    return result;
}

TEST(ShellOpenTest, TheOpenersExitStatusDecides)
{
    EnsureTestApplication();
    const QString folder = QDir::tempPath();
    const struct {
        const char* how;
        int status;  // of xdg-open; 255: there is none
        bool opened;
    } cases[] = {
        {"handled", 0, true},
        {"no method available", 3, false},
        {"the action failed", 4, false},
        {"killed", -9, false},
        {"no xdg-open", 255, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        FakePrograms programs;
        // When no program is added, the case models a missing xdg-open, and the argument checks
        // below are skipped.
        if (c.status != 255) programs.add(QStringLiteral("xdg-open"), c.status);
        const std::optional<bool> result = Open(QUrl::fromLocalFile(folder));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.opened);
        // A folder goes as its path, a link as its address.
        if (c.status != 255) {
            EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")), QStringList{folder});
            Open(QUrl(QStringLiteral("mailto:support@zoren.example")));
            // The recorded arguments build up across calls, so the second run adds the link after
            // the folder's path.
            EXPECT_EQ(programs.arguments(QStringLiteral("xdg-open")),
                      (QStringList{folder, QStringLiteral("mailto:support@zoren.example")}));
        }
    }
}

} // namespace
