#pragma once
// Qt's file dialogs in Russian. Qt's catalogue translates their captions and buttons, but the
// file list writes dates, sizes and the folder type in the process's locale, which stays C: the
// dialog itself gets the Russian locale and a list that writes those columns in it.

class QFileDialog;

// Call before the dialog is shown. A dialog of the desktop's own keeps its own look.
void MakeFileDialogRussian(QFileDialog& dialog);
