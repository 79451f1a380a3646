#include "PositionReading.h"

#include <QVariantMap>

namespace corlune {

namespace {

// innerText is defined on HTML elements only; an element of another namespace found under the
// identifier is a failed reading, not an empty text. Chromium shows text documents inside an
// HTML wrapper, so the document's own content type decides what kind of document it is. Every
// answer names the document's address, so that one from a document being replaced is known.
const QString kScript = QStringLiteral(R"JS((function () {
  'use strict';
  var href = String(window.location.href);
  var doc = window.document;
  if (!doc || !doc.documentElement)
    return { document: 'unavailable', href: href };
  var type = doc.contentType;
  if (type !== 'text/html' && type !== 'application/xhtml+xml')
    return { document: 'other', href: href };
  function read(id) {
    var element = doc.querySelector('[id="' + id + '"],[name="' + id + '"]');
    if (!element)
      return { found: false };
    if (!(element instanceof HTMLElement) || typeof element.innerText !== 'string')
      throw new TypeError('not an HTML element');
    return { found: true, text: element.innerText };
  }
  try {
    return { document: 'html', href: href, weidutemp: read('weidutemp'),
             jingdutemp: read('jingdutemp') };
  } catch (e) {
    return { document: 'unavailable', href: href };
  }
})())JS");

struct ElementText {
    bool wellFormed = false;
    std::optional<QString> text;
};

ElementText elementText(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap element = value.toMap();
    const QVariant found = element.value(QStringLiteral("found"));
    if (found.typeId() != QMetaType::Bool)
        return {};
    if (!found.toBool())
        return {true, std::nullopt};
    const QVariant text = element.value(QStringLiteral("text"));
    if (text.typeId() != QMetaType::QString)
        return {};
    return {true, text.toString()};
}

} // namespace

const QString& positionReadScript() {
    return kScript;
}

PageReading pageReadingFromScriptResult(const QVariant& result) {
    if (result.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap answer = result.toMap();
    const QString document = answer.value(QStringLiteral("document")).toString();
    if (document == QLatin1String("other"))
        return {PageReading::Document::NotHtml, std::nullopt, std::nullopt};
    if (document != QLatin1String("html"))
        return {};
    const ElementText latitude = elementText(answer.value(QStringLiteral("weidutemp")));
    const ElementText longitude = elementText(answer.value(QStringLiteral("jingdutemp")));
    if (!latitude.wellFormed || !longitude.wellFormed)
        return {};
    return {PageReading::Document::Html, latitude.text, longitude.text};
}

bool answersFromDocument(const QVariant& result, const QUrl& address) {
    if (result.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant href = result.toMap().value(QStringLiteral("href"));
    if (href.typeId() != QMetaType::QString)
        return false;
    // The engine may write an escape where the address had none, or the other way round; QUrl's
    // own spelling of both settles that. (A whole address cannot be written fully decoded: QUrl
    // warns on every call and writes this form anyway.)
    const auto spelled = [](const QUrl& url) {
        return url.adjusted(QUrl::RemoveFragment).toString(QUrl::PrettyDecoded);
    };
    return spelled(QUrl(href.toString())) == spelled(address);
}

std::optional<PositionTexts> positionToCopy(const PageReading& reading) {
    if (reading.document != PageReading::Document::Html)
        return std::nullopt;
    if (!reading.latitude || !reading.longitude)
        return std::nullopt;
    if (reading.longitude->isEmpty())
        return std::nullopt;
    return PositionTexts{*reading.longitude, *reading.latitude};
}

} // namespace corlune
