// UTF-16 units written as 4 hex digits each in the text fixtures; "-" is no unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvex {

inline std::vector<uint16_t> unitsFromHex(const std::string& hex)
{
    std::vector<uint16_t> out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        out.push_back(uint16_t(std::strtoul(hex.substr(i, 4).c_str(), nullptr, 16)));
    return out;
}

inline std::string hexFromUnits(const std::vector<uint16_t>& units)
{
    if (units.empty())
        return "-";
    std::string out;
    char buf[8];
    for (uint16_t u : units) {
        std::snprintf(buf, sizeof buf, "%04X", u);
        out += buf;
    }
    return out;
}

}  // namespace corvex
