#pragma once

#include <QString>
#include <QStringView>
#include <array>

// The JSON replies of the card commands. Every value is a JSON string, members
// in a fixed order, no white space: pages compare some replies as whole texts.
namespace core::reply {

QString readerConnected(); // code "4"
QString noReader();        // code "0"
QString noCard();          // code "1"
// code "2" with the nine converted fields of the base record, in record order.
QString cardRead(const std::array<QStringView, 9>& fields);

// The text as the inside of a JSON string: quotation marks, backslashes and
// control characters escaped, everything else as it is.
QString jsonEscaped(const QString& text);
// The same, added to the end of `out`.
void appendJsonEscaped(QString& out, QStringView text);

} // namespace core::reply
