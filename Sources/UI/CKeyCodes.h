// Key codes of the "key-press" event beyond the characters (1 to 0xDFFF):
// editing keys from the native view and the shortcuts the window maps.
#pragma once

#include <cstdint>

namespace qel {

constexpr int32_t kKeyEscape = 0xE001;
constexpr int32_t kKeyInsert = 0xE002;
constexpr int32_t kKeyDelete = 0xE003;  // forward delete
constexpr int32_t kKeyBackspace = 0xE004;
constexpr int32_t kKeyTab = 0xE005;
constexpr int32_t kKeyEnter = 0xE006;  // also the keypad's
constexpr int32_t kKeyHome = 0xE007;
constexpr int32_t kKeyEnd = 0xE008;
constexpr int32_t kKeyPageUp = 0xE009;
constexpr int32_t kKeyPageDown = 0xE00A;
constexpr int32_t kKeyLeft = 0xE00B;
constexpr int32_t kKeyRight = 0xE00C;
constexpr int32_t kKeyUp = 0xE00D;
constexpr int32_t kKeyDown = 0xE00E;
constexpr int32_t kKeyUnused1 = 0xE00F;  // dropped by the window
constexpr int32_t kKeyUnused2 = 0xE010;  // dropped by the window
constexpr int32_t kKeySelectAll = 0xE014;
constexpr int32_t kKeyCut = 0xE015;
constexpr int32_t kKeyCopy = 0xE016;
constexpr int32_t kKeyPaste = 0xE017;
constexpr int32_t kKeyUndo = 0xE018;
constexpr int32_t kKeyRedo = 0xE019;
// The highest key code.
constexpr int32_t kKeyLast = kKeyRedo;
// The highest character code.
constexpr int32_t kKeyLastChar = 0xDFFF;

}  // namespace qel
