// Program entry: one heap for every thread, Qt's own texts in Russian, one running copy per
// user, then the windows in their order and the message loop. No command-line options are read.

#include <memory>

#include "platform/heap.h"
#include "platform/qttranslation.h"
#include "platform/safeapplication.h"
#include "platform/singleinstance.h"
#include "workbench/mainwindow.h"

int main(int argc, char** argv)
{
    UseOneHeapForAllThreads();  // before the application starts its threads
    SafeApplication app(argc, argv);
    InstallQtRussianTranslation();
    try {
        const std::unique_ptr<SingleInstance> instance = AcquireProgramInstance();
        if (!instance) return 0;

        // 1. The main window (its creation sequence runs here), then windows 2 to 12.
        const auto form1 = std::make_unique<TForm1>();
        form1->CreateSecondaryWindows();
        form1->show();
        app.exec();
    } catch (...) {
        ShowCurrentException();
    }
    return 0;
}
