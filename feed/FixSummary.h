#pragma once

#include "DeviceFeed.h"

#include <QString>

namespace corlune::feed {

/// 无定位, 2D, 3D, DGPS, RTK 固定, RTK 浮点.
QString fixKindText(formats::FixKind kind);

/// The one-line summary of a fix: kind, satellites used of those seen for GPS, 北斗, GLONASS and
/// Galileo (a system with none seen is left out), HDOP, PDOP, VDOP, speed (km/h), course,
/// altitude, GST's deviations ("σ 纬 2.30 m 经 3.50 m 高 4.00 m") where the receiver gives them,
/// and the fix's UTC time, joined by " · ".
/// The age is not in it: the page counts it itself.
QString fixSummaryText(const formats::NmeaFix& fix);

/// The state of the source for the same line: empty while receiving fixes without faults;
/// "正在连接 …"; "已连接 …，等待数据（已收 N 字节）" until the first fix, with a hint to check
/// the baud rate when a serial port has given only unreadable lines; "设备断开，N
/// 秒后重连（reason）", or for a replay at its end "记录文件 … 回放完毕， N 秒后从头重放"; with the
/// faults counted ("校验失败 3").
QString feedStatusText(const FeedStatus& status);

} // namespace corlune::feed
