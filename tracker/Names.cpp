/*
 * Turns the bits of the alarm and status words into Chinese labels from fixed tables, with no
 * state. alarmNames runs every bit through alarmName. statusNames and systemsUsed read the status
 * word, with bits 18-21 naming the positioning systems in use. joinNames makes one display line
 * from any of these lists.
 */
#include "Names.h"

#include <array>

namespace corlune::tracker {

namespace {

// Indexed by alarm bit. The empty entries at 15-17 mark the reserved bits, which alarmName
// replaces with kReservedAlarms.
constexpr std::array<std::string_view, 32> kAlarms{"紧急报警",
                                                   "超速",
                                                   "疲劳驾驶",
                                                   "危险预警",
                                                   "GNSS模块发生故障",
                                                   "GNSS天线未接",
                                                   "GNSS天线短路",
                                                   "终端主电源欠压",
                                                   "终端主电源掉电",
                                                   "LCD或显示器故障",
                                                   "TTS模块故障",
                                                   "摄像头故障",
                                                   "IC卡模块故障",
                                                   "超速预警",
                                                   "疲劳驾驶预警",
                                                   "",
                                                   "",
                                                   "",
                                                   "当天累计驾驶超时",
                                                   "超时停车",
                                                   "进出区域",
                                                   "进出路线",
                                                   "路段行驶时间不足/过长",
                                                   "路线偏离",
                                                   "车辆VSS故障",
                                                   "车辆油量异常",
                                                   "车辆被盗",
                                                   "车辆非法点火",
                                                   "车辆非法位移",
                                                   "碰撞预警",
                                                   "侧翻预警",
                                                   "非法开门"};

constexpr std::array<std::string_view, 4> kSystems{"GPS", "北斗", "GLONASS", "Galileo"};

// Reserved in the standard; vendors use them for their own alarms.
constexpr std::array<std::string_view, 3> kReservedAlarms{"报警位15", "报警位16", "报警位17"};

} // namespace

// Returns an empty view for a bit of 32 or more. An empty table entry maps to
// kReservedAlarms[bit−15], which only holds while the empty entries are exactly bits 15-17;
// another empty entry would index outside that array.
std::string_view alarmName(unsigned bit) {
    if (bit >= 32)
        return {};
    if (kAlarms[bit].empty())
        return kReservedAlarms[bit - 15];
    return kAlarms[bit];
}

// Example: alarm 0x3 gives 紧急报警 and 超速. Reserved bits have numbered names, so every set bit yields
// a non-empty name.
std::vector<std::string> alarmNames(std::uint32_t alarm) {
    std::vector<std::string> out;
    for (unsigned bit = 0; bit < 32; ++bit)
        if (alarm & (1u << bit))
            out.emplace_back(alarmName(bit));
    return out;
}

// Bits 18-21 in order are GPS, 北斗, GLONASS and Galileo. Bits 18 and 19 give "GPS+北斗"; no bits give
// an empty string.
std::string systemsUsed(std::uint32_t status) {
    std::string out;
    for (unsigned k = 0; k < 4; ++k)
        if (status & (1u << (18 + k))) {
            if (!out.empty())
                out += '+';
            out += kSystems[k];
        }
    return out;
}

// The first three entries are always present, from bits 0, 1 and 4. The others appear only when
// their bit is set, with each system as its own entry after them.
std::vector<std::string> statusNames(std::uint32_t status) {
    std::vector<std::string> out;
    out.emplace_back(status & 0x1 ? "ACC开" : "ACC关");
    out.emplace_back(status & 0x2 ? "定位" : "未定位");
    out.emplace_back(status & 0x10 ? "停运" : "营运");
    if (status & 0x20)
        out.emplace_back("经纬度已加密");
    if (status & (1u << 10))
        out.emplace_back("油路断开");
    if (status & (1u << 11))
        out.emplace_back("电路断开");
    if (status & (1u << 12))
        out.emplace_back("车门加锁");
    for (unsigned k = 0; k < 4; ++k)
        if (status & (1u << (18 + k)))
            out.emplace_back(kSystems[k]);
    return out;
}

// The separator goes only between names, so an empty list gives an empty string and a single name
// gets no separator.
std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty())
            out += "、";
        out += n;
    }
    return out;
}

} // namespace corlune::tracker
