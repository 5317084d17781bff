/*
 * Checks the exact JSON texts that core::reply builds: the three status replies with their codes,
 * the card-read reply with its members in a fixed order and an empty studentid, and jsonEscaped on
 * quotes, backslashes, control characters and text that needs no escaping.
 */
#include "core/card_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(CardReply, StatusRepliesAreExactTexts) {
    struct {
        QString reply;
        QString expected;
        // QString::size counts UTF-16 units, so each Chinese character counts as one toward these
        // lengths.
        qsizetype length;
    } cases[] = {
        {core::reply::readerConnected(), "{\"code\":\"4\",\"status\":\"成功连接身份证验证器\"}",
         34},
        {core::reply::noReader(), "{\"code\":\"0\",\"status\":\"无身份证读卡器\"}", 31},
        {core::reply::noCard(), "{\"code\":\"1\",\"status\":\"读卡器上没有身份证\"}", 33},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply, c.expected);
        EXPECT_EQ(c.reply.size(), c.length);
    }
}

TEST(CardReply, CardReadHasAllMembersInOrder) {
    const QString reply =
        core::reply::cardRead({u"张三", u"男", u"汉", u"19491231", u"演示市 示例区",
                               u"00000019491231002X", u"某公安局", u"20200101", u"20400101"});
    EXPECT_EQ(reply, "{\"code\":\"2\",\"status\":\"Success\",\"studentid\":\"\",\"name\":\"张三\","
                     "\"sex\":\"男\",\"folk\":\"汉\",\"birthday\":\"19491231\","
                     "\"addr\":\"演示市 示例区\",\"id\":\"00000019491231002X\","
                     "\"issue\":\"某公安局\",\"begin\":\"20200101\",\"end\":\"20400101\"}");
}

TEST(CardReply, FieldTextsAreEscapedAsJsonRequires) {
    struct {
        QString field;
        QString escaped;
    } cases[] = {
        {"a\"b", "a\\\"b"},
        {"c:\\dir", "c:\\\\dir"},
        {QString("x") + QChar(0) + "y", "x\\u0000y"},
        {"tab\there\nnew", "tab\\there\\nnew"},
        {QString(QChar(0x1f)), "\\u001f"},
        {"无需转义 /", "无需转义 /"},
        // Escapes side by side, first and last.
        {"\"\\", "\\\"\\\\"},
        {"末尾\r", "末尾\\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::reply::jsonEscaped(c.field), c.escaped) << c.field.toStdString();
    }
}

} // namespace
