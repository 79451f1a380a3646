/*
 * Sets up the running application: an attribute that must precede the QApplication, then name,
 * version, window icon and Qt's Chinese translation. The translator is loaded for Chinese (China)
 * from Qt's translations folder and parented to the application, so it lives as long as the
 * application.
 */
#include "Application.h"

#include "AppTitle.h"
#include "version.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace corlune {

void prepareApplicationAttributes() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prepareApplication(QApplication& app) {
    app.setApplicationName(applicationTitle(QCoreApplication::applicationFilePath()));
    app.setApplicationVersion(QString::fromLatin1(kFileVersion));
    app.setWindowIcon(QIcon(QStringLiteral(":/corlune/corlune.png")));
    installQtTranslation(app);
}

// The window is Chinese whatever the system's language, so the translation is too.
bool installQtTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A translator that failed to load is deleted at once rather than left as a child of app.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace corlune
