#include "engine/blank_text.h"
#include "engine/forwarding_operation.h"
#include "engine/ip_filter.h"
#include "platform/socket_address.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

IpRange range(uint32_t from, uint32_t to) {
    return IpRange{from, to};
}

struct Probe {
    uint32_t address;
    bool allowed;
};

struct FilterCase {
    const char* name;
    std::optional<FilterList> allowList;
    std::optional<FilterList> blockList;
    std::vector<Probe> probes;
};

TEST(FilterTest, AllowListThenBlockList) {
    const FilterList tenNet{{range(ipv4(10, 0, 0, 0), ipv4(10, 255, 255, 255))}};
    const FilterList tenOne{{range(ipv4(10, 1, 0, 0), ipv4(10, 1, 255, 255))}};
    const FilterList allButZero{{range(ipv4(0, 0, 0, 1), ipv4(255, 255, 255, 255))}};

    const std::vector<FilterCase> cases = {
        {"no lists",
         std::nullopt,
         std::nullopt,
         {{ipv4(0, 0, 0, 0), true}, {ipv4(10, 1, 2, 3), true}, {ipv4(255, 255, 255, 255), true}}},
        {"empty lists behave like absent ones",
         FilterList{},
         FilterList{},
         {{ipv4(192, 168, 1, 1), true}}},
        {"allow 10/8, block 10.1/16",
         tenNet,
         tenOne,
         {{ipv4(10, 2, 3, 4), true},
          {ipv4(10, 1, 2, 3), false},
          {ipv4(192, 168, 1, 1), false},
          {ipv4(10, 0, 0, 0), true},
          {ipv4(10, 255, 255, 255), true},
          {ipv4(11, 0, 0, 0), false},
          {ipv4(9, 255, 255, 255), false}}},
        {"an address in both lists is refused",
         tenOne,
         tenOne,
         {{ipv4(10, 1, 0, 0), false}, {ipv4(10, 2, 0, 0), false}}},
        {"empty allow list, block everything but 0.0.0.0",
         FilterList{},
         allButZero,
         {{ipv4(0, 0, 0, 0), true},
          {ipv4(0, 0, 0, 1), false},
          {ipv4(127, 0, 0, 1), false},
          {ipv4(255, 255, 255, 255), false}}},
        {"single-address range",
         FilterList{{range(ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 5))}},
         std::nullopt,
         {{ipv4(10, 0, 0, 4), false}, {ipv4(10, 0, 0, 5), true}, {ipv4(10, 0, 0, 6), false}}},
        {"reversed range contains nothing",
         FilterList{{range(ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1))}},
         std::nullopt,
         {{ipv4(10, 0, 0, 1), false}, {ipv4(10, 0, 0, 5), false}, {ipv4(10, 0, 0, 9), false}}},
        {"reversed block range blocks nothing",
         std::nullopt,
         FilterList{{range(ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1))}},
         {{ipv4(10, 0, 0, 5), true}}},
        // Octets compare first-octet-most-significant, not as the raw network-order integer.
        {"comparison by octet order",
         FilterList{{range(ipv4(10, 0, 0, 255), ipv4(10, 0, 1, 0))}},
         std::nullopt,
         {{ipv4(10, 0, 0, 255), true},
          {ipv4(10, 0, 1, 0), true},
          {ipv4(10, 0, 0, 1), false},
          {ipv4(10, 1, 0, 0), false}}},
        {"any range of several may allow",
         FilterList{{range(ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 1)),
                     range(ipv4(192, 168, 0, 0), ipv4(192, 168, 255, 255))}},
         FilterList{{range(ipv4(1, 1, 1, 1), ipv4(1, 1, 1, 1)),
                     range(ipv4(192, 168, 7, 0), ipv4(192, 168, 7, 255))}},
         {{ipv4(10, 0, 0, 1), true},
          {ipv4(192, 168, 3, 3), true},
          {ipv4(192, 168, 7, 7), false},
          {ipv4(1, 1, 1, 1), false}}},
    };

    for (const FilterCase& c : cases) {
        ForwardingOperation operation;
        operation.allowList = c.allowList;
        operation.blockList = c.blockList;
        for (const Probe& probe : c.probes)
            EXPECT_EQ(operation.filterTest(probe.address), probe.allowed)
                << c.name << ": " << dottedQuad(probe.address);
    }
}

TEST(BlankText, OnlySpacesAndTabsAreBlank) {
    struct Case {
        std::string text;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"", true},
        {" ", true},
        {"\t", true},
        {" \t  \t", true},
        {"a", false},
        {"  a  ", false},
        {"\n", false},
        {"\r\n", false},
        {" \t x", false},
        {"localhost", false},
        {std::string(1, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBlank(c.text), c.blank) << "'" << c.text << "'";
}

} // namespace
} // namespace zavrin
