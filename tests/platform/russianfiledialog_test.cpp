/*
 * Checks that the program's file dialogs show their lists in Russian through the dialog's own
 * locale, while the process default locale stays as it was. The first test builds a non-native
 * QFileDialog on a temporary folder that holds one subfolder and a 3-byte file, applies
 * MakeFileDialogRussian, and reads the size, type and date texts from the dialog's tree view. The
 * second test opens each file dialog the program uses: the port dialog's folder chooser, the
 * terminal's save and three chart dialogs. A polling timer finds each one as the active modal
 * widget, checks it and cancels it.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "dispensing/chartwindow.h"
#include "link/portdialog.h"
#include "link/terminal.h"
#include "platform/russianfiledialog.h"
#include "support/test_app.h"

namespace {

// The expected size text comes from this locale's formattedDataSize, so it follows Qt's own
// Russian formatting rather than a fixed string.
const QLocale kRussian(QLocale::Russian, QLocale::Russia);

// The rows of the list the dialog shows for `folder`: name -> the size, type and date texts.
std::map<QString, QStringList> ShownRows(QFileDialog& dialog, const QString& folder)
{
    // Returns an empty map when the dialog's file model or its view named "treeView" is missing,
    // or when the wait gives up; the size check then fails.
    std::map<QString, QStringList> rows;
    auto* files = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!files || !view) return rows;
    const QModelIndex sourceRoot = files->index(folder);
    // The test folder holds exactly two entries, so this waits until the file model has listed
    // both.
    if (!WaitUntil([&] { return files->rowCount(sourceRoot) >= 2; })) return rows;
    // The rows are read through the view's model, so they come as the dialog shows them; columns 1
    // to 3 hold the size, type and date.
    QAbstractItemModel* shown = view->model();
    QModelIndex root = view->rootIndex();
    for (int r = 0; r < shown->rowCount(root); ++r) {
        QStringList cells;
        for (int c = 1; c <= 3; ++c) cells << shown->index(r, c, root).data().toString();
        rows[shown->index(r, 0, root).data().toString()] = cells;
    }
    return rows;
}

TEST(RussianFileDialogTest, DatesSizesAndFoldersReadInRussianWhileTheProcessKeepsItsLocale)
{
    EnsureTestApplication();
    const QLocale before;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Logs")));
    QFile file(dir.filePath(QStringLiteral("vizi_log.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("Сохранить"), dir.path());
    // Only the non-native dialog has the QFileSystemModel and tree view that ShownRows looks up.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    MakeFileDialogRussian(dialog);
    dialog.show();
    const auto rows = ShownRows(dialog, dir.path());
    ASSERT_EQ(rows.size(), 2u);
    const QStringList folder = rows.at(QStringLiteral("Logs"));
    const QStringList log = rows.at(QStringLiteral("vizi_log.txt"));
    EXPECT_EQ(folder[1], QStringLiteral("Папка"));
    EXPECT_EQ(log[0], kRussian.formattedDataSize(3));
    EXPECT_FALSE(log[0].contains(QStringLiteral("bytes")));
    const QRegularExpression date(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"));
    for (const QStringList& row : {folder, log}) EXPECT_TRUE(date.match(row[2]).hasMatch()) << row[2].toStdString();
    EXPECT_EQ(dialog.locale(), kRussian);
    EXPECT_EQ(QLocale(), before);  // the process's locale is left alone
    dialog.reject();
}

// Runs `show`, which opens a modal file dialog, and looks at that dialog before cancelling it.
void ExpectRussianDialog(const std::function<void()>& show)
{
    bool seen = false;
    // show() blocks inside the modal dialog's event loop, so this timer fires from within that
    // loop every 5 ms. It stops and deletes itself at the first modal QFileDialog, so only one
    // dialog is inspected.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        seen = true;
        EXPECT_EQ(dialog->locale(), kRussian);
        EXPECT_NE(dialog->proxyModel(), nullptr);
        dialog->reject();
    });
    timer->start();
    show();
    // Stays false when show() returned without ever opening a modal file dialog.
    EXPECT_TRUE(seen);
}

TEST(RussianFileDialogTest, EveryFileDialogOfTheProgramIsRussian)
{
    EnsureTestApplication();
    {
        SCOPED_TRACE("the log folder");
        TForm2 portDialog;
        // A cancelled chooser returns an empty string.
        ExpectRussianDialog([&] { EXPECT_EQ(portDialog.folderChooser(&portDialog, QStringLiteral("Папка")), QString()); });
    }
    {
        SCOPED_TRACE("the terminal's save");
        TForm4 terminal;
        ExpectRussianDialog([&] { EXPECT_EQ(terminal.saveFileChooser(&terminal), QString()); });
    }
    TForm8 charts;
    for (ChartFileDialog* d : {&charts.SaveDialog1, &charts.SaveDialog2, &charts.OpenDialog1}) {
        // The kind shown in the trace tells which of the three chart dialogs failed.
        SCOPED_TRACE(static_cast<int>(d->kind));
        ExpectRussianDialog([&] { EXPECT_FALSE(d->Execute(&charts)); });
    }
}

} // namespace
