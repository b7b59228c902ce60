#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "platform/ownedhook.h"

namespace {

std::function<void(const QString&)> hook;

class OwnedHookTest : public ::testing::Test {
protected:
    void TearDown() override { hook = nullptr; }
};

TEST_F(OwnedHookTest, GoesWithItsOwnerOnlyWhileItHoldsWhatTheOwnerSet)
{
    QString heard;
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    SetOwnedHook(hook, first.get(), [&](const QString& text) { heard = QStringLiteral("first ") + text; });
    ASSERT_TRUE(hook);
    hook(QStringLiteral("a"));
    EXPECT_EQ(heard, QStringLiteral("first a"));
    EXPECT_TRUE(HookOwnedBy(hook, first.get()));

    // Set again by another: the first one's going leaves it.
    SetOwnedHook(hook, second.get(), [&](const QString& text) { heard = QStringLiteral("second ") + text; });
    first.reset();
    ASSERT_TRUE(hook);
    hook(QStringLiteral("b"));
    EXPECT_EQ(heard, QStringLiteral("second b"));

    // Let go of by another: nothing; by its owner: emptied.
    QObject other;
    ReleaseOwnedHook(hook, &other);
    EXPECT_TRUE(hook);
    ReleaseOwnedHook(hook, second.get());
    EXPECT_FALSE(hook);

    // Emptied when its owner goes; a plain filling is nobody's.
    second = std::make_unique<QObject>();
    SetOwnedHook(hook, second.get(), [](const QString&) {});
    second.reset();
    EXPECT_FALSE(hook);
    hook = [](const QString&) {};
    EXPECT_FALSE(HookOwnedBy(hook, &other));
    SetOwnedHook(hook, &other, std::function<void(const QString&)>());
    EXPECT_FALSE(hook);
}

}  // namespace
