/*
 * Prepares a program whose tests make windows: private folders, the application object, and for
 * the global environment the message texts.
 */
#include "support/window_setup.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "link/messages.h"
#include "support/test_app.h"

bool PrepareWorkbenchTests()
{
    static QTemporaryDir config;
    static QTemporaryDir runtime;
    static bool done = false;
    // The folders are statics that live to the program's end; later calls only report whether both
    // were made.
    if (!done) {
        done = true;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EnsureTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return config.isValid() && runtime.isValid();
}

void WindowTestEnvironment::SetUp()
{
    ASSERT_TRUE(PrepareWorkbenchTests());
    EnsureMessageTable();
}
