#include "workbench/toolicons.h"

#include <QString>

// The resources of a static library are registered by hand: nothing else references them.
static void InitToolIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(workbench);
        return true;
    }();
    (void)done;
}

QIcon ToolIcon(int index)
{
    static const char* const kNames[] = {"port", "log", "terminal", "pairing", "calibration", "meter",
                                         "meter-supplied"};
    constexpr int kDrop = 5;
    constexpr int kCount = static_cast<int>(sizeof kNames / sizeof kNames[0]);
    InitToolIconResources();
    const char* name = kNames[index >= 0 && index < kCount ? index : kDrop];
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}
