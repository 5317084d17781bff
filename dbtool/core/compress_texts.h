#pragma once

// The tool's user-visible texts, in one place: the status line, refusals and
// failure reports are compared character for character by the people and
// scripts that watch this tool, so each is written exactly once.
namespace dbtool::texts {

inline constexpr const char* kCaption = "Kvo70数据库管理工具";
inline constexpr const char* kPromptTitle = "提示";

inline constexpr const char* kInitialInfo = "优化操作前请确认有足够剩余空间";
inline constexpr const char* kOperationDone = "数据库操作完毕!";
inline constexpr const char* kCloseRefused = "正在进行数据库操作，不能退出!";

inline constexpr const char* kBusyCompact = "正在压缩数据库，请稍候...";
inline constexpr const char* kBusyClear = "正在清除数据库，请稍候...";
inline constexpr const char* kBusyBackUp = "正在备份数据库，请稍候...";
inline constexpr const char* kBusyRestore = "正在恢复数据库，请稍候...";
inline constexpr const char* kBusyOptimize = "正在优化数据库，请稍候...";

inline constexpr const char* kNoRoomCompact = "磁盘剩余空间不足以进行压缩，请先进行磁盘清理!";
inline constexpr const char* kNoRoomBackUp = "磁盘剩余空间不足以进行备份，请先进行磁盘清理!";
inline constexpr const char* kNoRoomOptimize = "磁盘剩余空间不足以进行优化，请先进行磁盘清理!";

inline constexpr const char* kBackupFailed = "数据库备份失败!";
// Written with 情 on purpose: operators and their scripts know the text
// in this spelling.
inline constexpr const char* kClearFailed = "数据库情理失败!";
inline constexpr const char* kRestoreFailed = "数据库恢复失败!";
inline constexpr const char* kCompactFailed = "数据库压缩失败!";

inline constexpr const char* kClearDialogTitle = "将待清理数据库备份至文件";
inline constexpr const char* kMdbFilter = "Access files (*.mdb)";

} // namespace dbtool::texts
