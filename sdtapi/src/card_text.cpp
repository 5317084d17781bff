/*
 * Builds the fixed demo card, whose fields are the defaults wherever the configuration leaves a
 * card field unset.
 */
#include "card_text.h"

namespace sdtapi_sim {

CardText demoCard() {
    return CardText{
        .name = u"测试样例",
        .sex = u"男",
        .folk = u"汉",
        .birthday = u"19900101",
        .addr = u"演示省演示市示例路1号",
        .id = u"000000199001010000",
        .issue = u"演示签发机关",
        .begin = u"20200101",
        .end = u"20400101",
    };
}

} // namespace sdtapi_sim
