/*
 * Keeps clipboard items in process memory under a mutex and picks the clipboard the program uses:
 * the one installed through an atomic pointer, or the in-memory one while that pointer is null.
 */
#include "platform/Clipboard.h"

#include <atomic>

namespace qel {
namespace platform {

namespace {

std::atomic<CClipboard*> gService{nullptr};

}  // namespace

bool CMemoryClipboard::read(std::vector<CClipboardItem>& items) {
    std::lock_guard<std::mutex> lock(m_mutex);
    items = m_items;
    return true;
}

bool CMemoryClipboard::writeUtf8(const uint8_t* data, size_t size) {
    CClipboardData d;
    d.flavor = CClipboardFlavor::utf8;
    // A size of 0 never touches data, and the write still replaces the old items with one item of
    // empty text.
    if (size > 0) d.bytes.assign(data, data + size);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.clear();
    m_items.push_back(CClipboardItem{d});
    return true;
}

void CMemoryClipboard::setItems(const std::vector<CClipboardItem>& items) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items = items;
}

CMemoryClipboard* memoryClipboard() {
    static CMemoryClipboard clipboard;
    return &clipboard;
}

CClipboard* clipboardService() {
    CClipboard* s = gService.load(std::memory_order_acquire);
    return s ? s : memoryClipboard();
}

void clipboardSetService(CClipboard* service) { gService.store(service, std::memory_order_release); }

}  // namespace platform
}  // namespace qel
