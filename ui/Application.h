#pragma once

class QApplication;
class QCoreApplication;

namespace corlune {

/// Must run before the QApplication exists: the web engine shares the application's GL context.
void prepareApplicationAttributes();

/// Title, version, icon and the Chinese words of Qt's own widgets for the running application.
void prepareApplication(QApplication& app);

/// Qt's own Chinese translation (qtbase_zh_CN.qm from Qt's translations folder, Debian's
/// qt6-translations-l10n), installed for the life of `app`: the standard entries of the fields'
/// menus and Qt's other built-in words in Chinese. The tool's dialogs set their words themselves
/// and keep them. False, and Qt's English words stay, when the file is missing.
bool installQtTranslation(QCoreApplication& app);

} // namespace corlune
