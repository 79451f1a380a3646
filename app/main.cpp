#include "Application.h"
#include "DeviceFeedPresenter.h"
#include "Dialogs.h"
#include "Unit1.h"

#include <QApplication>

#include <exception>

int main(int argc, char* argv[]) {
    corlune::prepareApplicationAttributes();
    QApplication app(argc, argv);
    corlune::prepareApplication(app);
    try {
        auto settings = corlune::loadSettings();
        if (const auto feed = corlune::feedOptionOf(QCoreApplication::arguments()))
            settings.deviceFeed = *feed;
        TForm1 form(settings);
        Form1 = &form;
        form.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        corlune::showFailureReport(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
}
