#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace corlune {

/// What one look at the current page found. Texts are the elements' inner texts, unchanged.
struct PageReading {
    enum class Document {
        Unavailable, // no document, or reading it failed
        NotHtml,     // a document of another kind (text, image, SVG, XML)
        Html,
    };
    Document document = Document::Unavailable;
    std::optional<QString> latitude;  // element "weidutemp"; nullopt when the page has none
    std::optional<QString> longitude; // element "jingdutemp"; nullopt when the page has none
};

/// The two texts to copy into the longitude and latitude fields.
struct PositionTexts {
    QString longitude;
    QString latitude;
};

/// Script run in the page's document, away from the page's own scripts. For each identifier it
/// takes the first element in document order whose id or name equals it and answers its inner
/// text, or that there is none. Its answer is read by pageReadingFromScriptResult().
const QString& positionReadScript();

/// The answer of positionReadScript() as a reading. Anything else (an empty answer because the
/// page went away, a malformed one, an element that is not an HTML element) is Unavailable.
PageReading pageReadingFromScriptResult(const QVariant& result);

/// Whether an answer of positionReadScript() came from a document at `address` (a jump to an
/// anchor within it counts as the same). False for an answer that names no address.
bool answersFromDocument(const QVariant& result, const QUrl& address);

/// Whether and what to copy. Nothing unless the document is HTML, both elements exist and the
/// longitude text is non-empty; then both texts as they are, the latitude also when empty.
std::optional<PositionTexts> positionToCopy(const PageReading& reading);

} // namespace corlune
