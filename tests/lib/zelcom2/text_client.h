// A client session of the connection tests that reads what the connection delivers as text,
// keeping the notices (negative reads) apart, within a time bound.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace conntest {

struct TextClient : zeltest::Session {
    // waitMs: the default bound of WaitText and WaitNotice.
    TextClient(int type, int waitMs) : Session(type), m_waitMs(waitMs) {}

    // Data up to `text` (notices kept apart), or what came within ms.
    std::string WaitText(const std::string &text, int ms = -1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? m_waitMs : ms);
        std::vector<uint8_t> buf(1 << 16);
        while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            const int r = client->read(buf.data(), static_cast<int>(buf.size()));
            if (r > 0)
                screen.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(r));
            else if (r < 0)
                notices.push_back(r);
            else
                client->waitData(50);
        }
        return screen;
    }
    bool WaitNotice(int n, int ms = -1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? m_waitMs : ms);
        while (!SawNotice(n) && std::chrono::steady_clock::now() < end) WaitText("\x01\x02never", 50);
        return SawNotice(n);
    }
    bool SawNotice(int n) const { return std::find(notices.begin(), notices.end(), n) != notices.end(); }
    void Type(const std::string &s) { client->write(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

    std::string screen;
    std::vector<int> notices;

private:
    int m_waitMs;
};

}  // namespace conntest
