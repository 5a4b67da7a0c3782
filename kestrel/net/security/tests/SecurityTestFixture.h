/*
 * Builds a configuration, player and table for each test and routes the player's reports and
 * alerts into vectors the test can compare. SetUp must run before Movie, so a derived fixture that
 * overrides it has to call it first.
 */
#pragma once
// A player's sandbox state with its table, recording what it reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/net/security/SecurityContextTable.h"

class SecurityTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.report = [this](int32_t id, const std::string& a, const std::string& b) {
            // Empty parts are left out: id 7 with a and b gives "7 a b", id 2 alone gives "2".
            reports.push_back(std::to_string(id) + (a.empty() ? "" : " " + a) + (b.empty() ? "" : " " + b));
        };
        player.showSecurityAlert = [this](const std::string& path, const std::string& target, bool local) {
            alerts.push_back(path + "|" + target + "|" + (local ? "local" : "remote"));
            return alertAnswer;
        };
        table.Init(&config, &player);
    }

    std::shared_ptr<SecurityContext> Movie(const std::string& url, int32_t version, bool as3 = false,
                                           int32_t loadType = SecurityContextTable::kLoadNormal)
    {
        UrlResolution u;
        u.Set(url);
        return table.CreateContext(u, version, as3, loadType, nullptr);
    }

    SecurityConfiguration config;
    SecurityPlayerState player;
    SecurityContextTable table;
    std::vector<std::string> reports;
    std::vector<std::string> alerts;
    // Returned for each alert; set it before the call that warns.
    int32_t alertAnswer = 1;
};
