// The tool's own start-up, as app/main.cpp does it, ending once the window is shown.
#include "Application.h"
#include "ShownProbe.h"
#include "Unit1.h"

#include <QLineEdit>

int main(int argc, char* argv[]) {
    corlune::prepareApplicationAttributes();
    QApplication app(argc, argv);
    corlune::prepareApplication(app);
    TForm1 form(corlune::loadSettings());
    form.show();
    quitWhenShown(&form, form.findChild<QLineEdit*>(QStringLiteral("Edit4")));
    return QApplication::exec();
}
