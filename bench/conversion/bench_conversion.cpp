// Click-to-fields of the "=>" command against a bare libcurl GET of the same URL, both on
// loopback against the same server in the same run. Prints per-request medians and their ratio.
//
//   bench_conversion [samples]
#include "LoopbackHttpServer.h"
#include "Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string accessKey = "Key0123456789abcdefABCDEF0123456";
const std::string body = R"({"status":0,"result":[{"x":113.81659613041,"y":22.680435012345}]})";

size_t appendTo(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The plainest GET libcurl does: one handle, the URL, a buffer for the body.
class BareGet {
public:
    explicit BareGet(const std::string& url)
        : easy_(curl_easy_init()) {
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &appendTo);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    }
    ~BareGet() { curl_easy_cleanup(easy_); }
    BareGet(const BareGet&) = delete;
    BareGet& operator=(const BareGet&) = delete;

    bool get() {
        body_.clear();
        return curl_easy_perform(easy_) == CURLE_OK && body_ == body;
    }

private:
    CURL* easy_;
    std::string body_;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// One request's time in microseconds; a wrong result ends the run.
template <class Step> double timeOne(Step step) {
    const auto start = Clock::now();
    const bool right = step();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!right) {
        std::fprintf(stderr, "a request gave the wrong result\n");
        std::exit(1);
    }
    return us;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int samples = argc > 1 ? std::atoi(argv[1]) : 3000;

    // The same reply for both: the server closes after it, so each request has its own connection.
    LoopbackHttpServer server;
    server.setStandingAnswer(LoopbackHttpServer::reply(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
        LoopbackHttpServer::Ending::Close));

    corlune::AppSettings settings = corlune::defaultSettings();
    settings.geoconvHost = QString::fromStdString(server.hostSetting());
    settings.accessKey = QString::fromStdString(accessKey);
    TForm1 form(settings);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    auto* button = form.findChild<QPushButton*>("SpeedButton3");
    auto* edit1 = form.findChild<QLineEdit*>("Edit1");
    auto* edit2 = form.findChild<QLineEdit*>("Edit2");
    const auto fieldsShowResult = [&] {
        return edit1->text() == QLatin1String("113.816596") &&
               edit2->text() == QLatin1String("22.680435");
    };
    const auto clearFields = [&] {
        edit1->setText(QString());
        edit2->setText(QString());
    };
    // The request runs on a thread of its own; a click ends when its outcome is shown.
    auto* runner = form.findChild<GeoconvRunner*>("IdHTTP1");
    const auto untilShown = [&](const auto& press) {
        QSignalSpy finished(runner, &GeoconvRunner::finished);
        press();
        return finished.wait(30000) && fieldsShowResult();
    };
    // The button's clicked signal, as a click delivers it, through the handler to the fields.
    const auto click = [&] { return untilShown([&] { button->click(); }); };
    // A synthetic mouse press and release: adds the synchronous repaint of the pressed button.
    const auto mouseClick = [&] {
        return untilShown([&] { QTest::mouseClick(button, Qt::LeftButton); });
    };

    BareGet bare("http://" + server.hostSetting() +
                 "/geoconv/v1/?coords=113.804955,22.677628&from=1&to=5&ak=" + accessKey);
    const auto bareGet = [&] { return bare.get(); };

    // Samples interleaved one by one, so the machine's changing load falls on all alike.
    std::vector<double> bareTimes, clickTimes, mouseTimes;
    for (int i = -samples / 10; i < samples; ++i) { // the first tenth warms up
        const double b = timeOne(bareGet);
        clearFields();
        const double c = timeOne(click);
        clearFields();
        const double m = (i % 10 == 0) ? timeOne(mouseClick) : -1;
        if (i < 0)
            continue;
        bareTimes.push_back(b);
        clickTimes.push_back(c);
        if (m >= 0)
            mouseTimes.push_back(m);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    const double bareMedian = median(bareTimes);
    const double clickMedian = median(clickTimes);
    std::printf("%d samples each, interleaved (mouse click: every tenth)\n", samples);
    std::printf("bare libcurl GET            %8.1f us (median)\n", bareMedian);
    std::printf("click-to-fields (clicked)   %8.1f us (median)\n", clickMedian);
    std::printf("ratio                       %8.3f (limit 1.100)\n", clickMedian / bareMedian);
    std::printf("mouse click-to-fields       %8.1f us (median, includes the button's repaint)\n",
                median(mouseTimes));
    return clickMedian / bareMedian <= 1.1 ? 0 : 2;
}
