/*
 * Gives a file dialog a Russian locale and a proxy over its file model that rewrites the display
 * text of the size, type and date columns in that locale. The proxy asks the source
 * QFileSystemModel through mapToSource for each value.
 */
#include "platform/russianfiledialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

// The file list's size, type and date columns (1 to 3) in the dialog's locale.
class RussianFileColumns : public QIdentityProxyModel {
public:
    RussianFileColumns(const QLocale& locale, QObject* parent) : QIdentityProxyModel(parent), locale_(locale) {}

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Other roles, invalid indexes or a source that is not a QFileSystemModel keep the
        // source's text.
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            // Folders keep the source's size text; files get locale-formatted sizes.
            if (!files->isDir(source)) return locale_.formattedDataSize(files->size(source));
            break;
        case 2:
            // Only folders get this type; files keep the source's text.
            if (files->isDir(source)) return QStringLiteral("Папка");
            break;
        case 3:
            return locale_.toString(files->lastModified(source), QLocale::ShortFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QLocale locale_;
};

} // namespace

void MakeFileDialogRussian(QFileDialog& dialog)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    dialog.setLocale(russian);
    // Parented to the dialog, so the dialog deletes it.
    dialog.setProxyModel(new RussianFileColumns(russian, &dialog));
}
