#pragma once
// Qt's own texts (file and folder choosers, standard buttons, the context menus of edit
// fields) in Russian, like every text of the program.

// Loads Qt's Russian catalogue ("qtbase_ru") from Qt's translations folder and installs it
// into the running application, whatever the system locale. Returns false, after a line on
// stderr, when the catalogue is missing: Qt then speaks English and the program goes on.
bool InstallQtRussianTranslation();
