#include "Application.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <variant>

namespace {

int print(const corlune::CommandLineAnswer& answer) {
    std::fputs(answer.text.toLocal8Bit().constData(), answer.exitCode == 0 ? stdout : stderr);
    return answer.exitCode;
}

} // namespace

int main(int argc, char* argv[]) {
    corlune::prepareApplicationAttributes();
    // --help and --version are answered without a display. Qt's own options are unknown to the
    // command line until QApplication has taken them out, so anything else waits for it.
    {
        const QCoreApplication plain(argc, argv);
        const auto line = corlune::readCommandLine(QCoreApplication::arguments());
        if (const auto* answer = std::get_if<corlune::CommandLineAnswer>(&line);
            answer && answer->exitCode == 0)
            return print(*answer);
    }
    QApplication app(argc, argv);
    const auto line = corlune::readCommandLine(QCoreApplication::arguments());
    if (const auto* answer = std::get_if<corlune::CommandLineAnswer>(&line))
        return print(*answer);
    const auto& chosen = std::get<corlune::CommandLine>(line);
    corlune::prepareApplication(app);
    try {
        TForm1 form(corlune::withCommandLine(corlune::loadSettings(), chosen));
        Form1 = &form;
        form.show();
        // Once the window is up, so that a warning about the files stands over it.
        if (!chosen.files.isEmpty())
            QTimer::singleShot(0, &form, [&form, &chosen] { form.openTrackFiles(chosen.files); });
        return QApplication::exec();
    } catch (const std::exception& e) {
        corlune::showFailureReport(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
}
