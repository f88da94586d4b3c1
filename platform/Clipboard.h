// The clipboard behind a small interface. The process uses one clipboard
// service; until the window shell installs the X11 CLIPBOARD selection, and in
// every test, it is the in-memory clipboard below.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qel {
namespace platform {

enum class CClipboardFlavor {
    utf16,  // 16-bit units in host order
    utf8,
    plain,  // 8-bit characters
    other,  // not text
};

struct CClipboardData {
    CClipboardFlavor flavor = CClipboardFlavor::other;
    std::vector<uint8_t> bytes;
};

// One clipboard entry offered in several flavours, in the owner's order.
using CClipboardItem = std::vector<CClipboardData>;

class CClipboard {
public:
    virtual ~CClipboard() = default;
    // The items on the clipboard, in order; false when it cannot be reached.
    virtual bool read(std::vector<CClipboardItem>& items) = 0;
    // Replaces the content by one item holding UTF-8 text; false on failure.
    virtual bool writeUtf8(const uint8_t* data, size_t size) = 0;
};

// The headless twin: items held in memory. Any thread.
class CMemoryClipboard : public CClipboard {
public:
    bool read(std::vector<CClipboardItem>& items) override;
    bool writeUtf8(const uint8_t* data, size_t size) override;
    // Test support: puts arbitrary items, as another program would.
    void setItems(const std::vector<CClipboardItem>& items);

private:
    std::mutex m_mutex;
    std::vector<CClipboardItem> m_items;
};

// The current service (never null).
CClipboard* clipboardService();
// Installs a service (kept by the caller); null restores the in-memory one.
void clipboardSetService(CClipboard* service);
// The process-wide in-memory clipboard.
CMemoryClipboard* memoryClipboard();

}  // namespace platform
}  // namespace qel
