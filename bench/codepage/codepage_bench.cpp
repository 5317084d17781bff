// The conversions on the card service's hot paths: the nine text fields of a
// card read out of GBK, and a log line into GBK; and the UTF-8 ones settings
// files go through.
#include "codepage/ansi_codepage.h"
#include "core/base_msg_record.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

namespace {

// A record as a reader fills it: GBK text padded with spaces to each field's width.
core::BaseMsgRecord chineseRecord() {
    const char16_t* values[] = {u"测试样例",
                                u"男",
                                u"汉",
                                u"19900101",
                                u"演示省演示市演示区演示路一百号演示小区一栋二单元三零一室",
                                u"000000199001010000",
                                u"演示市公安局演示分局",
                                u"20200101",
                                u"20300101"};
    core::BaseMsgRecord record;
    record.fill(' ');
    for (std::size_t i = 0; i < core::kBaseMsgFields.size(); ++i) {
        const auto& field = core::kBaseMsgFields[i];
        const std::string ansi = codepage::utf16ToAnsi(values[i]);
        std::memcpy(record.data() + field.offset, ansi.data(), std::min(ansi.size(), field.width));
    }
    return record;
}

const std::u16string kLogLine = u"2026/12/14 0:45:30: 读到命令:ReadCdr\r\n";

void decodeRecord(benchmark::State& state) {
    const core::BaseMsgRecord record = chineseRecord();
    for (auto _ : state) {
        const core::DecodedBaseMsg decoded(record);
        benchmark::DoNotOptimize(decoded.fields());
    }
}

void encodeLogLine(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(codepage::utf16ToAnsi(kLogLine));
    }
}

void decodeLogLine(benchmark::State& state) {
    const std::string ansi = codepage::utf16ToAnsi(kLogLine);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codepage::ansiToUtf16(ansi));
    }
}

void utf8LogLine(benchmark::State& state) {
    const std::string utf8 = codepage::utf16ToUtf8(kLogLine);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codepage::utf16ToUtf8(codepage::utf8ToUtf16(utf8)));
    }
}

} // namespace

BENCHMARK(decodeRecord)->Name("DecodedBaseMsg/chinese");
BENCHMARK(encodeLogLine)->Name("utf16ToAnsi/log_line");
BENCHMARK(decodeLogLine)->Name("ansiToUtf16/log_line");
BENCHMARK(utf8LogLine)->Name("utf8ToUtf16+utf16ToUtf8/log_line");

BENCHMARK_MAIN();
