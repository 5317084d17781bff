#pragma once

#include <QString>

namespace core {

// `timeFormat` (a Qt time format) without its time-zone field and the spaces
// or brackets around it. Quoted literal text is kept as it is.
QString withoutTimeZone(const QString& timeFormat);

} // namespace core
