#pragma once

namespace core {

// What a log line carries. Card replies hold a person's name, ID number,
// address and birthday: they are written only to a log nobody else can read.
enum class LogContent {
    Plain,
    Personal,
};

} // namespace core
