#include "FuzzInput.h"
#include "MapPageAddress.h"
#include "Properties.h"

#include <QUrlQuery>

#include <cctype>

#include <array>

namespace corlune::fuzz {
namespace {

std::string shown(const QString& text) {
    return "\"" + text.toStdString() + "\"";
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The page reads its query as a form would, where "+" means a blank: so beside the delimiters
// only unreserved characters and escapes may stand in it.
bool onlyEscapesAndDelimiters(const QByteArray& query) {
    for (qsizetype i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (isUnreserved(c) || c == '&' || c == '=')
            continue;
        if (c != '%' || i + 2 >= query.size() ||
            !std::isxdigit(static_cast<unsigned char>(query[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(query[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

} // namespace

std::optional<std::string> mapAddressViolation(std::string_view input) {
    const std::vector<std::string_view> fields = splitFields(input, 4);
    const auto text = [](std::string_view bytes) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    // Bytes that are not UTF-8 cannot come back unchanged: the window hands the builder QStrings,
    // which hold whole text only, and QString::fromUtf8 has already replaced each broken
    // sequence with U+FFFD. So what must come back is that decoded text, which the address
    // carries as the UTF-8 of U+FFFD. (The input once found here, a run of broken sequences,
    // failed for another reason: it held EF BF BF, the noncharacter U+FFFF, which is whole text.
    // The address carries it correctly as %EF%BF%BF and the page's URLSearchParams decodes it
    // back; the property read it with QUrlQuery's FullyDecoded form then, which refuses to
    // decode noncharacters and gives U+FFFD per byte. It now reads the query as the page does.)

    // The executable's folder is absolute, as the system gives it.
    QString folder = text(fields[0]);
    while (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    folder.prepend(QLatin1Char('/'));
    const std::array<QString, 3> values = {text(fields[1]), text(fields[2]), text(fields[3])};
    const std::array<QString, 3> names = {QStringLiteral("Carno"), QStringLiteral("Jin"),
                                          QStringLiteral("Wei")};

    const QUrl address = mapPageAddress(folder, values[0], values[1], values[2]);
    const std::string where = " in " + address.toString(QUrl::FullyEncoded).toStdString();
    if (!address.isValid())
        return "invalid address: " + address.errorString().toStdString() + where;
    if (!address.isLocalFile() || address.fileName() != QStringLiteral("bdmap.html"))
        return "not the map page's file URL" + where;
    if (address.toLocalFile() != mapPagePath(folder))
        return "the folder " + shown(folder) + " does not come back from the URL" + where;
    if (address.hasFragment())
        return "a fragment split off the address" + where;

    const QByteArray query = address.query(QUrl::FullyEncoded).toLatin1();
    if (!onlyEscapesAndDelimiters(query))
        return "a character that the page would misread stands unescaped in the query" + where;

    // Read back as the page does: split at the delimiters, then percent-decode the bytes and read
    // them as UTF-8, noncharacters included.
    const QList<std::pair<QString, QString>> encodedItems =
        QUrlQuery(address).queryItems(QUrl::FullyEncoded);
    QList<std::pair<QString, QString>> items;
    for (const auto& [name, value] : encodedItems)
        items.append({QUrl::fromPercentEncoding(name.toLatin1()),
                      QUrl::fromPercentEncoding(value.toLatin1())});
    if (items.size() != 3)
        return std::to_string(items.size()) + " query items instead of three" + where;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& [name, value] = items[static_cast<qsizetype>(i)];
        if (name != names[i])
            return "item " + std::to_string(i + 1) + " is " + shown(name) + ", not " +
                   shown(names[i]) + where;
        if (value != values[i])
            return names[i].toStdString() + " comes back as " + shown(value) + ", not " +
                   shown(values[i]) + where;
    }
    return std::nullopt;
}

} // namespace corlune::fuzz
