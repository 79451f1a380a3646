// Floors for the tool's start-up: the same stored layout with no behaviour behind it, built
// three ways (see CMakeLists.txt): plain widgets, the same merely linking the web engine, and one
// that creates its web view before showing.
#include "ShownProbe.h"
#include "ui_Unit1.h"

#include <QLineEdit>

#if defined(FLOOR_LINKS_WEBENGINE) || defined(FLOOR_CREATES_VIEW)
#include <QVBoxLayout>
#include <QWebEngineView>
#endif

int main(int argc, char* argv[]) {
#if defined(FLOOR_LINKS_WEBENGINE) || defined(FLOOR_CREATES_VIEW)
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Keeps the library in the link without using it.
    static const QMetaObject* volatile keep = &QWebEngineView::staticMetaObject;
    (void)keep;
#endif
    QApplication app(argc, argv);
    QWidget form;
    QFont font;
    font.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(13);
    form.setFont(font);
    Ui::TForm1 ui;
    ui.setupUi(&form);
#ifdef FLOOR_CREATES_VIEW
    auto* view = new QWebEngineView(ui.WebBrowser1);
    auto* layout = new QVBoxLayout(ui.WebBrowser1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
#endif
    ui.Edit4->setFocus(Qt::TabFocusReason);
    form.show();
    quitWhenShown(&form, ui.Edit4);
    return QApplication::exec();
}
