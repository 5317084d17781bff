#include "dbtool/core/status_texts.h"

#include <charconv>
#include <string>

namespace dbtool {

namespace {

// to_chars rounds the exact binary value as glibc's printf does, and knows
// nothing of locales (printf would write "1,5" under a German desktop).
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

QString sizeText(const char* prefix, std::int32_t sizeKb) {
    const std::string number =
        sizeKb > 1024 ? fixed(sizeKb / 1024.0, 1) + "M" : std::to_string(sizeKb) + "K";
    return QString::fromUtf8(prefix) + QString::fromStdString(number) + QStringLiteral("。");
}

} // namespace

QString freeSpaceText(std::int32_t freeKb) {
    // The KiB below a whole MiB go before the comparison: 1 048 575 KiB
    // is 1023 MiB and takes the M form.
    const std::int32_t wholeMb = freeKb / 1024;
    const std::string number =
        wholeMb > 1024 ? fixed(wholeMb / 1024.0, 2) + "G" : std::to_string(wholeMb) + "M";
    return QStringLiteral("当前磁盘共") + QString::fromStdString(number) +
           QStringLiteral("剩余空间。");
}

QString recordsSizeText(std::int32_t sizeKb) {
    return sizeText("身份证记录数据库文件大小为", sizeKb);
}

QString blacklistSizeText(std::int32_t sizeKb) {
    return sizeText("黑名单记录数据库文件大小为", sizeKb);
}

} // namespace dbtool
