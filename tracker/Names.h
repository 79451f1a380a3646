#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Alarm and status words in Chinese, as a platform shows them (the standard's table, short
// forms). Bits the standard reserves are named by number ("报警位17"), since vendors give them
// meanings of their own and no reading of them is universal.
namespace corlune::tracker {

/// Name of one alarm bit, 0-31.
std::string_view alarmName(unsigned bit);
/// Names of every set alarm bit, lowest first.
std::vector<std::string> alarmNames(std::uint32_t alarm);

/// The status word as a platform's line shows it: "ACC开"/"ACC关", "定位"/"未定位",
/// "营运"/"停运", then each state that is on ("经纬度已加密", "油路断开", "电路断开",
/// "车门加锁"), and the systems used ("GPS", "北斗", "GLONASS", "Galileo").
std::vector<std::string> statusNames(std::uint32_t status);

/// The systems of status bits 18-21 joined with "+" ("GPS+北斗"), or empty.
std::string systemsUsed(std::uint32_t status);

/// Joined with "、" (as the window's lines are).
std::string joinNames(const std::vector<std::string>& names);

} // namespace corlune::tracker
