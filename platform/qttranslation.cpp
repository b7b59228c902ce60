#include "platform/qttranslation.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace {
const char kCatalog[] = "qtbase_ru";
}

bool InstallQtRussianTranslation()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // Loaded by its own name rather than through QLocale::system(): the program speaks
    // Russian on an English desktop too.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    if (!translator->load(QString::fromLatin1(kCatalog), folder) || !QCoreApplication::installTranslator(translator)) {
        std::fprintf(stderr, "Cannot load Qt's Russian texts %s.qm from %s (package qt6-translations-l10n)\n", kCatalog,
                     QDir::toNativeSeparators(folder).toLocal8Bit().constData());
        delete translator;
        return false;
    }
    return true;
}
