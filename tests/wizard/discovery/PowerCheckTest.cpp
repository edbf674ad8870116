// The power check of the lookup run: the rule on a reported power state, and the machine's real
// state as Wine reads it from /sys/class/power_supply. This program runs through
// tests/support/with-power-supply.sh, which gives it a private power_supply folder to fill.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PowerSupply.h"
#include "support/TempFolder.h"
#include "wizard/discovery/PowerCheck.h"

namespace {
std::string NameOrPass(Outcome failure) {
    const wchar_t* name = OutcomeInfo(failure).textName;
    return name == nullptr ? "passes" : Narrow(name);
}

struct RuleCase {
    BYTE acLineStatus;
    BYTE percent;
    const char* outcome;
};

TEST(PowerFailureFor, NeedsThirtyPercentOnBatteryAndTenOnMains) {
    const RuleCase cases[] = {
        {0, 30, "passes"},
        {0, 29, "low_30_power"},
        {0, 100, "passes"},
        {0, 0, "low_30_power"},
        {0, 255, "low_30_power"},
        {1, 10, "passes"},
        {1, 9, "low_10_power"},
        {1, 100, "passes"},
        {1, 0, "low_10_power"},
        {1, 255, "low_10_power"},
        // Mains not reported: the battery rule.
        {255, 50, "passes"},
        {255, 30, "passes"},
        {255, 29, "low_30_power"},
        {255, 255, "low_30_power"},
        // Any other value is not "on mains" either.
        {2, 29, "low_30_power"},
    };
    for (const RuleCase& c : cases) {
        SYSTEM_POWER_STATUS status = {};
        status.ACLineStatus = c.acLineStatus;
        status.BatteryLifePercent = c.percent;
        status.BatteryFlag = 0;
        EXPECT_EQ(NameOrPass(PowerFailureFor(status)), c.outcome)
            << "AC line status " << int(c.acLineStatus) << ", battery " << int(c.percent) << " %";
    }
}

// The machine's power supplies as the kernel would show them, written into the folder that
// stands in for /sys/class/power_supply in this process's mount namespace.
class MachinePower : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PowerSupplyRoot(m_root))
            << "run this program through tests/support/with-power-supply.sh (ctest does)";
    }
    void TearDown() override { RemoveSupplies(); }

    void RemoveSupplies() {
        for (const std::wstring& supply : m_supplies) RemoveTree(supply);
        m_supplies.clear();
    }
    void AddMains(const std::wstring& name, bool online) {
        const std::wstring dir = AddSupply(name);
        WriteValue(dir, L"type", "Mains");
        WriteValue(dir, L"online", online ? "1" : "0");
    }
    // A 38 Wh pack at 7.6 V; every reading agrees on the percentage, whichever one is used.
    void AddBattery(const std::wstring& name, int percent, const char* state) {
        const std::wstring dir = AddSupply(name);
        WriteValue(dir, L"type", "Battery");
        WriteValue(dir, L"present", "1");
        WriteValue(dir, L"status", state);
        WriteValue(dir, L"capacity", std::to_string(percent));
        WriteValue(dir, L"voltage_now", "7600000");
        WriteValue(dir, L"charge_full", "5000000");
        WriteValue(dir, L"charge_now", std::to_string(percent * 50000));
        WriteValue(dir, L"energy_full", "38000000");
        WriteValue(dir, L"energy_now", std::to_string(percent * 380000));
    }

private:
    std::wstring AddSupply(const std::wstring& name) {
        const std::wstring dir = m_root + L"\\" + name;
        ::CreateDirectoryW(dir.c_str(), nullptr);
        m_supplies.push_back(dir);
        return dir;
    }
    static void WriteValue(const std::wstring& dir, const wchar_t* file, const std::string& value) {
        ASSERT_TRUE(WritePowerSupplyValue(dir, file, value)) << Narrow(dir) << " " << Narrow(file);
    }

    std::wstring m_root;
    std::vector<std::wstring> m_supplies;
};

std::string Reported() {
    SYSTEM_POWER_STATUS status = {};
    if (!::GetSystemPowerStatus(&status)) return "GetSystemPowerStatus failed";
    return "reported AC line status " + std::to_string(status.ACLineStatus) + ", battery " +
           std::to_string(status.BatteryLifePercent) + " %";
}

struct MachineCase {
    const char* what;
    int mains;  // -1: no mains supply, else its online value
    int percent;  // -1: no battery
    const char* state;
    const char* outcome;
};

TEST_F(MachinePower, DecidesOnTheStateTheSystemReportsAtEachCall) {
    const MachineCase cases[] = {
        {"off mains at 30 %", 0, 30, "Discharging", "passes"},
        {"off mains at 29 %", 0, 29, "Discharging", "low_30_power"},
        {"off mains, flat", 0, 0, "Discharging", "low_30_power"},
        {"charging at 10 %", 1, 10, "Charging", "passes"},
        {"charging at 9 %", 1, 9, "Charging", "low_10_power"},
        {"on mains, full", 1, 100, "Full", "passes"},
        {"on mains without a battery", 1, -1, nullptr, "low_10_power"},
        {"mains unplugged and no battery", 0, -1, nullptr, "low_30_power"},
        // The last state again: nothing from the earlier calls is kept.
        {"off mains at 30 % again", 0, 30, "Discharging", "passes"},
    };
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveSupplies();
        if (c.mains >= 0) AddMains(L"AC", c.mains == 1);
        if (c.percent >= 0) AddBattery(L"BAT0", c.percent, c.state);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(NameOrPass(PowerCheckFailure()), c.outcome) << Reported();
    }
}
}  // namespace
