#pragma once
// Where a page's bar goes for a WM_TRANSFER_PROGRESS report (wParam bytes so far or a position,
// lParam the total or 0). Both values are 32-bit numbers on every platform; the products are
// worked out in 64 bits so that large files do not wrap. Nothing means the bar stays where it is.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "domain/retrieval/Transfer.h"
#include "platform/Worker.h"
#include "wizard/sheet/Messages.h"

// A transfer's progress posted to a page as WM_TRANSFER_PROGRESS (wParam the bytes, lParam the
// total); nothing is posted once the wizard closes.
class PostedTransferProgress final : public TransferProgress {
public:
    explicit PostedTransferProgress(HWND page) : m_page(page) {}
    void Received(unsigned long long bytes, unsigned long long total) override {
        PostFromWorker(m_page, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(bytes), static_cast<LPARAM>(total));
    }

private:
    const HWND m_page;
};

namespace progress_detail {
inline int Saturated(uint64_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }
inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }
}  // namespace progress_detail

// Lookup page: a transfer moves the bar from 33 to 66; a report without a total is a position
// of its own (the run sets 33 and 100 that way); a negative total is ignored.
inline std::optional<int> LookupBarPosition(WPARAM wParam, LPARAM lParam) {
    const uint32_t done = progress_detail::Low32(static_cast<uint64_t>(wParam));
    const uint32_t total = progress_detail::Low32(static_cast<uint64_t>(lParam));
    if (static_cast<int32_t>(total) < 0) return std::nullopt;
    if (total == 0) return progress_detail::Saturated(done);
    return progress_detail::Saturated(33 + uint64_t{done} * 33 / total);
}

// Firmware download page: the share received in percent; reports without a positive total
// (as a signed 32-bit number) leave the bar alone.
inline std::optional<int> DownloadBarPosition(WPARAM wParam, LPARAM lParam) {
    const uint32_t done = progress_detail::Low32(static_cast<uint64_t>(wParam));
    const uint32_t total = progress_detail::Low32(static_cast<uint64_t>(lParam));
    if (static_cast<int32_t>(total) <= 0) return std::nullopt;
    return progress_detail::Saturated(uint64_t{done} * 100 / total);
}
